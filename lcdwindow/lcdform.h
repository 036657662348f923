// The small "Virtual LCD" window: four LED lines mirroring the gateway's LCD.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <string>
#include <string_view>

namespace tessaloom::lcd {

// What the LCD window needs from the main window.
class LcdFormOwner {
 public:
  virtual void SendCommand(std::string_view text) = 0;
  virtual void SetVirtLcdShow(bool ticked) = 0;

 protected:
  ~LcdFormOwner() = default;
};

class TLCDForm {
 public:
  static constexpr int kDesignLeft = 386;
  static constexpr int kDesignTop = 186;

  // Its FormCreate runs during construction; the window is built hidden when
  // first asked for.
  explicit TLCDForm(LcdFormOwner& owner);
  ~TLCDForm();
  TLCDForm(const TLCDForm&) = delete;
  TLCDForm& operator=(const TLCDForm&) = delete;

  GtkWindow* Window() { return Built(); }

  // LEDLine1 .. LEDLine4.
  void SetLineText(int line, std::string_view text);
  std::string LineText(int line);
  // The LED line widget of `line` (1 to 4).
  GtkWidget* LineWidget(int line) {
    Built();
    return lines_.at(static_cast<std::size_t>(line - 1));
  }

  // Actually on screen, not merely marked visible.
  bool Showing() const;
  void MoveTo(int left, int top);
  int Left() const { return left_; }
  int Top() const { return top_; }
  // Restores, shows and raises the window.
  void ShowOnTop();
  void Hide();

  // Design handlers.
  void FormCreate();
  void FormHide();
  void FormMove();
  void FormClose();

 private:
  GtkWindow* Built();

  LcdFormOwner& owner_;
  // Made by Built() on first use.
  GtkBuilder* builder_ = nullptr;
  GtkWindow* window_ = nullptr;
  std::array<GtkWidget*, 4> lines_{};
  int left_ = kDesignLeft;
  int top_ = kDesignTop;
};

}  // namespace tessaloom::lcd
