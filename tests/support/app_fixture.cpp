/*
 * Runs the application inside a throwaway directory so that a test can feed it datagrams, operate
 * its widgets and read back what they show. SetUp prepares the environment and the fake gateway,
 * Start then builds the application, and Stop or TearDown takes it down again. Deliver sends
 * through the gateway and returns once the listener has counted the datagrams, after which the
 * reading helpers copy widget contents into plain strings. AnswerDialog works from a main loop
 * timer, so it has to be armed before the action that opens a modal dialog.
 */
#include "tests/support/app_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mainwindow/form1.h"

namespace tessaloom::testing {

// Moves the whole process into the new directory, so relative file names resolve there for as long
// as the object lives.
ScratchDir::ScratchDir() {
  // TMPDIR lets a caller see exactly what one run leaves behind.
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. With TMPDIR=/var/x the pattern is
  // /var/x/tessaloom-test-XXXXXX, and mkdtemp overwrites the six X in place, hence the writable
  // string.
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tessaloom-test-XXXXXX";
  path_ = mkdtemp(pattern.data());
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir() {
  // Step out first, so the process is not left in a deleted directory.
  std::filesystem::current_path(previous_);
  // With an error code remove_all reports failure without throwing a filesystem error, which must
  // not escape a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream(path_ + "/" + name, std::ios::binary) << bytes;
}

// A file that cannot be opened gives nullopt, while an existing empty file gives an empty string.
std::optional<std::string> ScratchDir::Read(const std::string& name) const {
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void AppTest::SetUp() {
  // Being static, the result of the first attempt serves every later test in the process.
  static bool initialised = gtk_init_check(nullptr, nullptr);
  ASSERT_TRUE(initialised) << "no display";
  // The day's log goes to the scratch directory, and notifications nowhere
  // unless a test brings its own session bus.
  setenv("XDG_STATE_HOME", (dir_.Path() + "/state").c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_.Path() + "/no-bus").c_str(), 1);
  gateway_ = std::make_unique<FakeGateway>();
}

// The application goes before the gateway.
void AppTest::TearDown() {
  Stop();
  gateway_.reset();
}

void AppTest::Start(std::optional<std::string> ini) {
  // The settings file has to be in place before the application is constructed.
  if (ini) dir_.Write("tessaloom.ini", *ini);
  app_ = std::make_unique<app::Application>();
  app_->Show();
  Pump(50ms);
}

void AppTest::Stop() {
  app_.reset();
  Pump(10ms);
}

void AppTest::Deliver(const std::vector<std::string>& texts) {
  // Taken before sending, since the counter runs on across calls: with 10 already received and 3
  // texts, the wait ends at 13.
  const uint64_t before = Form().Listener().DatagramsReceived();
  for (const std::string& text : texts) gateway_->Send(text);
  ASSERT_TRUE(
      PumpUntil([&] { return Form().Listener().DatagramsReceived() >= before + texts.size(); }, 5s))
      << "datagrams did not arrive";
  mainwindow::ProcessPendingEvents();
  Pump(5ms);
}

std::string AppTest::EntryText(const char* id) {
  return gtk_entry_get_text(GTK_ENTRY(Form().Control(id)));
}

void AppTest::SetEntryText(const char* id, const std::string& text) {
  gtk_entry_set_text(GTK_ENTRY(Form().Control(id)), text.c_str());
}

std::string AppTest::LabelText(const char* id) {
  return gtk_label_get_text(GTK_LABEL(Form().Control(id)));
}

bool AppTest::Ticked(const char* id) {
  return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Form().Control(id)));
}

// The handlers run before this returns, so a handler that runs a modal dialog blocks here until
// the dialog is answered.
void AppTest::Click(const char* id) {
  gtk_button_clicked(GTK_BUTTON(Form().Control(id)));
}

std::vector<std::vector<std::string>> AppTest::GridRows() {
  GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(Form().Control("gw1clientGrid")));
  std::vector<std::vector<std::string>> rows;
  GtkTreeIter iter;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok;
       ok = gtk_tree_model_iter_next(model, &iter)) {
    std::vector<std::string> row;
    for (int column = 0; column < 6; ++column) {
      gchar* cell = nullptr;
      // The model hands out a copy of each string, which is freed below; a null cell becomes an
      // empty string.
      gtk_tree_model_get(model, &iter, column, &cell, -1);
      row.push_back(cell ? cell : "");
      g_free(cell);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::string> AppTest::GridTitles() {
  std::vector<std::string> titles;
  GtkTreeView* grid = GTK_TREE_VIEW(Form().Control("gw1clientGrid"));
  GList* columns = gtk_tree_view_get_columns(grid);
  for (GList* c = columns; c; c = c->next) {
    titles.push_back(gtk_tree_view_column_get_title(GTK_TREE_VIEW_COLUMN(c->data)));
  }
  // Only the list is ours to free; the columns still belong to the view.
  g_list_free(columns);
  return titles;
}

std::string AppTest::PaneText(const char* id) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(Form().Control(id)));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string result = text;
  g_free(text);
  return result;
}

namespace {

// Owned by the timer callback, which deletes it when it finishes. The text pointer may be null;
// otherwise its target must outlive the timer.
struct PendingAnswer {
  std::string title;
  std::string button;
  std::string* text;
  std::shared_ptr<bool> answered;
  int attempts_left = 250;  // five seconds
};

// Searches depth first and returns the first button whose label matches once mnemonic underscores
// are dropped, so "_Yes" is found as "Yes".
GtkWidget* FindButton(GtkWidget* widget, const std::string& label) {
  if (GTK_IS_BUTTON(widget)) {
    const gchar* text = gtk_button_get_label(GTK_BUTTON(widget));
    if (text) {
      std::string plain;
      for (const char* p = text; *p; ++p) {
        if (*p != '_') plain += *p;
      }
      if (plain == label) return widget;
      // Stock buttons carry the stock id as label.
      GtkStockItem item;
      if (gtk_button_get_use_stock(GTK_BUTTON(widget)) && gtk_stock_lookup(text, &item)) {
        std::string stock;
        for (const char* p = item.label; *p; ++p) {
          if (*p != '_') stock += *p;
        }
        if (stock == label) return widget;
      }
    }
  }
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* c = children; c && !found; c = c->next) {
      found = FindButton(GTK_WIDGET(c->data), label);
    }
    g_list_free(children);
    return found;
  }
  return nullptr;
}

gboolean TryAnswer(gpointer data) {
  auto* pending = static_cast<PendingAnswer*>(data);
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* dialog = nullptr;
  for (GList* t = toplevels; t; t = t->next) {
    GtkWindow* window = GTK_WINDOW(t->data);
    const gchar* title = gtk_window_get_title(window);
    if (GTK_IS_DIALOG(window) && gtk_widget_get_mapped(GTK_WIDGET(window)) && title &&
        pending->title == title) {
      dialog = GTK_WIDGET(window);
    }
  }
  g_list_free(toplevels);
  if (!dialog) {
    // Tries come 20 ms apart, so 250 of them without a matching dialog take about five seconds;
    // then the timer ends and the flag stays false.
    if (--pending->attempts_left > 0) return G_SOURCE_CONTINUE;
    delete pending;
    return G_SOURCE_REMOVE;
  }
  // Read before the click, which may destroy the dialog.
  if (pending->text && GTK_IS_MESSAGE_DIALOG(dialog)) {
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    *pending->text = text ? text : "";
    g_free(text);
  }
  GtkWidget* button = FindButton(dialog, pending->button);
  if (!button) return G_SOURCE_CONTINUE;
  gtk_button_clicked(GTK_BUTTON(button));
  *pending->answered = true;
  delete pending;
  return G_SOURCE_REMOVE;
}

}  // namespace

// The returned flag turns true only after the button was clicked, and sharing it keeps it valid
// whichever of caller and timer finishes first.
std::shared_ptr<bool> AnswerDialog(const std::string& title, const std::string& button,
                                   std::string* text) {
  auto answered = std::make_shared<bool>(false);
  g_timeout_add(20, TryAnswer, new PendingAnswer{title, button, text, answered});
  return answered;
}

}  // namespace tessaloom::testing
