#include "app/application.h"

// Generated from tessaloom.gresource.xml: both designs and the icons.
extern "C" void tessaloom_register_resource(void);

namespace tessaloom::app {
namespace {

void RegisterResources() {
  static const bool registered = (tessaloom_register_resource(), true);
  (void)registered;
}

}  // namespace

Application::Application() {
  // The windows load their designs and icons from these.
  RegisterResources();
  form1_ = std::make_unique<mainwindow::TForm1>();
  lcd_form_ = std::make_unique<lcd::TLCDForm>(*form1_);
  form1_->AttachLcdForm(lcd_form_.get());
  // Only now: a session's end during start-up must not overwrite the saved
  // settings with values that were never loaded.
  session_end_ = std::make_unique<SessionEnd>(*form1_);
}

Application::~Application() {
  session_end_.reset();
  form1_->AttachLcdForm(nullptr);
  lcd_form_.reset();
  form1_.reset();
}

void Application::Show() {
  // Centred whenever shown, whatever position the settings gave.
  gtk_window_set_position(form1_->Window(), GTK_WIN_POS_CENTER);
  gtk_widget_show(GTK_WIDGET(form1_->Window()));
}

void Application::Run() {
  Show();
  if (!form1_->Closed()) gtk_main();
}

}  // namespace tessaloom::app
