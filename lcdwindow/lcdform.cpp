/*
 * Runs a four-line LED window that is built lazily: reading or writing a line, or showing the
 * window, goes through Built(), while moving, hiding and asking whether it shows work without one.
 * left_ and top_ hold the position whether or not the window exists, and are applied when it is
 * built and each time it is shown. Closing hides the window, and the hide handler clears the
 * owner's tick.
 */
#include "lcdwindow/lcdform.h"

#include "lcdwindow/lednumber.h"
#include "shell/design.h"
#include "shell/handler_guard.h"
#include "shell/resolution.h"

namespace tessaloom::lcd {
namespace {

using shell::HandlerEntry;

const HandlerEntry kHandlers[] = {
    {"FormHide", G_CALLBACK((shell::OnSignal<TLCDForm, &TLCDForm::FormHide>))},
    {"FormMove", G_CALLBACK((shell::OnEvent<TLCDForm, &TLCDForm::FormMove>))},
    {"FormClose", G_CALLBACK((shell::OnEventStop<TLCDForm, &TLCDForm::FormClose>))},
};

void RestrictFrameFunctions(GtkWidget* widget, gpointer) {
  // A fixed little window: the frame offers to move and close it, nothing else.
  GdkWindow* window = gtk_widget_get_window(widget);
  // Without GDK_FUNC_ALL in the mask, the bits name what is allowed, not what is taken away.
  gdk_window_set_functions(window, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
  gdk_window_set_decorations(
      window, static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU));
}

}  // namespace

// The owner must already be able to take a command here, since FormCreate sends one before this
// constructor returns.
TLCDForm::TLCDForm(LcdFormOwner& owner) : owner_(owner) {
  shell::RunHandler([this] { FormCreate(); });
}

TLCDForm::~TLCDForm() {
  if (!window_) return;
  // Hiding during teardown must not reach back into the main window.
  g_signal_handlers_disconnect_matched(window_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
  // The toolkit holds its own reference to a top-level window, so releasing the builder alone
  // would not end it.
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(builder_);
}

// Built when first needed, not before the main window is on screen: it stays
// hidden until the operator ticks it, and shows no text until it is shown.
GtkWindow* TLCDForm::Built() {
  if (window_) return window_;
  // Registers the LED line type first, so that GtkBuilder can resolve its name while reading the
  // design.
  g_type_ensure(tled_number_get_type());
  builder_ = shell::LoadDesign("/org/tessaloom/lcdform.ui", kHandlers, this);
  window_ = GTK_WINDOW(shell::DesignWidget(builder_, "LCDForm"));
  for (int i = 0; i < 4; ++i) {
    const std::string id = "LEDLine" + std::to_string(i + 1);
    lines_[i] = shell::DesignWidget(builder_, id.c_str());
    const std::string name = "LCD line " + std::to_string(i + 1);
    atk_object_set_name(gtk_widget_get_accessible(lines_[i]), name.c_str());
    tled_number_set_scale(TLED_NUMBER(lines_[i]), shell::ResolutionScale());
  }
  shell::FitDesignToResolution(GTK_WIDGET(window_));

  GtkWidget* background = shell::DesignWidget(builder_, "GroupBox7Background");
  GdkColor silver = {0, 0xC0C0, 0xC0C0, 0xC0C0};
  gtk_widget_modify_bg(background, GTK_STATE_NORMAL, &silver);

  // The window takes its own references to the icons, so the list and the references held here are
  // released afterwards.
  GList* icons = nullptr;
  for (int size : {16, 32, 48, 64}) icons = g_list_append(icons, shell::LoadIcon(size));
  gtk_window_set_icon_list(window_, icons);
  g_list_free_full(icons, g_object_unref);

  g_signal_connect(window_, "realize", G_CALLBACK(RestrictFrameFunctions), nullptr);
  gtk_window_move(window_, left_, top_);
  return window_;
}

void TLCDForm::FormCreate() {
  owner_.SendCommand("#GETALL:");
}

void TLCDForm::FormHide() {
  owner_.SetVirtLcdShow(false);
}

void TLCDForm::FormClose() {
  Hide();
}

void TLCDForm::FormMove() {
  // Positions reported while hidden are ignored, so left_ and top_ keep the last place known from
  // the screen.
  if (!window_ || !gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  gtk_window_get_position(window_, &left_, &top_);
}

void TLCDForm::SetLineText(int line, std::string_view text) {
  if (line < 1 || line > 4) return;
  Built();
  tled_number_set_caption(TLED_NUMBER(lines_[line - 1]), text.data(),
                          static_cast<gssize>(text.size()));
}

std::string TLCDForm::LineText(int line) {
  if (line < 1 || line > 4) return {};
  Built();
  gsize length = 0;
  const char* text = tled_number_get_caption(TLED_NUMBER(lines_[line - 1]), &length);
  return std::string(text, length);
}

bool TLCDForm::Showing() const {
  if (!window_) return false;
  GtkWidget* widget = GTK_WIDGET(window_);
  return gtk_widget_get_visible(widget) && gtk_widget_get_mapped(widget);
}

void TLCDForm::MoveTo(int left, int top) {
  left_ = left;
  top_ = top;
  // Without a window the numbers are just kept, and Built() applies them later.
  if (window_) gtk_window_move(window_, left, top);
}

void TLCDForm::ShowOnTop() {
  Built();
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
  // A window shown again keeps its old place unless told once more.
  gtk_window_move(window_, left_, top_);
}

void TLCDForm::Hide() {
  if (window_) gtk_widget_hide(GTK_WIDGET(window_));
}

}  // namespace tessaloom::lcd
