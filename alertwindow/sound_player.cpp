#include "alertwindow/sound_player.h"

#include <canberra.h>
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <optional>

namespace tessaloom::alertwindow {
namespace {

constexpr std::size_t kMaxWaiting = 4;

// libcanberra, loaded with the first sound: a start-up links none of it, and
// without it there is just no sound. Left loaded once it is: its back-ends
// may keep threads of their own.
struct Canberra {
  decltype(&ca_context_create) create = nullptr;
  decltype(&ca_context_change_props) change_props = nullptr;
  decltype(&ca_context_play) play = nullptr;
  decltype(&ca_context_destroy) destroy = nullptr;

  bool Load() {
    void* library = ::dlopen("libcanberra.so.0", RTLD_NOW | RTLD_LOCAL);
    return Find(library, "ca_context_create", create) &&
           Find(library, "ca_context_change_props", change_props) &&
           Find(library, "ca_context_play", play) && Find(library, "ca_context_destroy", destroy);
  }

  // The program's own definition first, as the linker would have bound it.
  template <typename Function>
  static bool Find(void* library, const char* name, Function& function) {
    void* found = ::dlsym(RTLD_DEFAULT, name);
    if (!found && library) found = ::dlsym(library, name);
    function = reinterpret_cast<Function>(found);
    return found != nullptr;
  }
};

}  // namespace

SoundPlayer::SoundPlayer() : thread_([this] { Run(); }) {}

SoundPlayer::~SoundPlayer() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    queue_.clear();
  }
  wake_.notify_one();
  thread_.join();
}

void SoundPlayer::Play(const char* event_id, const std::string& description) {
  // The desktop's own settings, read here: GTK belongs to the GUI thread.
  GtkSettings* settings = gtk_settings_get_default();
  gboolean enabled = TRUE;
  gchar* theme = nullptr;
  if (settings) {
    g_object_get(settings, "gtk-enable-event-sounds", &enabled, "gtk-sound-theme-name", &theme,
                 nullptr);
  }
  Request request{event_id, description, theme ? theme : "freedesktop"};
  g_free(theme);
  if (!enabled) return;
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= kMaxWaiting) return;
    queue_.push_back(std::move(request));
  }
  wake_.notify_one();
}

void SoundPlayer::Run() {
  // Named, so that top, perf and the benchmarks can tell it from the others.
  pthread_setname_np(pthread_self(), "tessaloom-sound");
  Canberra ca;
  std::optional<bool> loaded;
  ca_context* context = nullptr;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (stop_) break;
    Request request = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    if (!loaded) loaded = ca.Load();
    if (*loaded && !context && ca.create(&context) == CA_SUCCESS) {
      ca.change_props(context, CA_PROP_APPLICATION_NAME, "Tessaloom", CA_PROP_APPLICATION_ID,
                      "tessaloom", CA_PROP_APPLICATION_ICON_NAME, "tessaloom", nullptr);
    }
    if (context) {
      ca.play(context, 0, CA_PROP_EVENT_ID, request.id.c_str(), CA_PROP_EVENT_DESCRIPTION,
              request.description.c_str(), CA_PROP_CANBERRA_XDG_THEME_NAME, request.theme.c_str(),
              nullptr);
    }
    lock.lock();
  }
  lock.unlock();
  if (context) ca.destroy(context);
}

}  // namespace tessaloom::alertwindow
