#include "alertwindow/sound_player.h"

#include <canberra.h>
#include <gtk/gtk.h>

namespace tessaloom::alertwindow {
namespace {

constexpr std::size_t kMaxWaiting = 4;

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
  ca_context* context = nullptr;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (stop_) break;
    Request request = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    if (!context && ca_context_create(&context) == CA_SUCCESS) {
      ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Tessaloom",
                              CA_PROP_APPLICATION_ID, "tessaloom", CA_PROP_APPLICATION_ICON_NAME,
                              "tessaloom", nullptr);
    }
    if (context) {
      ca_context_play(context, 0, CA_PROP_EVENT_ID, request.id.c_str(), CA_PROP_EVENT_DESCRIPTION,
                      request.description.c_str(), CA_PROP_CANBERRA_XDG_THEME_NAME,
                      request.theme.c_str(), nullptr);
    }
    lock.lock();
  }
  lock.unlock();
  if (context) ca_context_destroy(context);
}

}  // namespace tessaloom::alertwindow
