// The main window: the gateway's settings, clients, messages and status, and
// the operator's controls. Widget code stays thin; the rules live in link/,
// lcdwindow/lcdtext and settings/.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lcdwindow/lcdform.h"
#include "link/configuration.h"
#include "link/dispatcher.h"
#include "link/field_memory.h"
#include "link/gateway_host.h"
#include "link/resolver.h"
#include "link/udp_listener.h"
#include "link/udp_sender.h"
#include "link/view_bounds.h"
#include "mainwindow/form1_design.h"
#include "settings/settings_file.h"
#include "shell/accessibility.h"

namespace tessaloom::alertwindow {
class DesktopAlerts;
}

namespace tessaloom::mainwindow {

class TForm1 final : public link::GatewayView, public lcd::LcdFormOwner {
 public:
  static constexpr int kMinWidth = 994;
  static constexpr int kMinHeight = 683;
  // Clicks on "Send to FRN Client" that wait while a sequence runs.
  static constexpr std::size_t kMaxWaitingSequences = 16;
  // How long a close waits for a configuration sequence under way.
  static constexpr guint kCloseWaitMs = 2000;

  // Builds the window as designed and runs FormCreate.
  TForm1();
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // The LCD window is created after the main window; until then LCD output is only stored.
  void AttachLcdForm(lcd::TLCDForm* form) { LCDForm = form; }

  GtkWindow* Window() const { return window_; }
  GtkWidget* Control(const char* name) const;

  // Main-window operations.
  void SendCommand(std::string_view text) override;
  void ProcessMessage(std::string_view text);
  void ResetClientGrid() override;
  void AddClientRow(const link::ClientRecord& record) override;
  void ResetStatusBar() override;
  void SetStatusPanel(int index, std::string_view text) override;
  void SetLcdLine(int line, std::string_view text) override;
  void ClearLcdLines() override;
  void RefreshLcd();
  // Starts the configuration sequence; it runs on from the main loop through
  // its pauses, and `then` runs once it is over. A call while one runs waits
  // and runs its own sequence afterwards, up to kMaxWaitingSequences of them.
  void SendConfiguration(std::function<void()> then = {});
  bool SendingConfiguration() const { return sequence_.running; }
  std::size_t WaitingConfigurations() const { return sequence_.waiting.size(); }
  // What the settings fields hold now, as the sequence sends it.
  link::ConfigurationFields CurrentConfiguration() const;
  void LoadSettings();
  void SaveSettings();

  // Design handlers.
  void FormCreate();
  void FormResize();
  // Every close request (title bar, window manager, Button1): stops the
  // listener and saves the settings; the window closes once both succeeded.
  void FormCloseQuery();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void CheckBox1Change();
  void VirtLCDShowChange();
  void frnIPChange();

  // State the other windows and the tests read.
  const std::string& LcdLine(int line) const { return LcdLines[line - 1]; }
  // Where the settings file placed the LCD window.
  int SavedLcdLeft() const { return LcdLeft; }
  int SavedLcdTop() const { return LcdTop; }
  link::UdpListener& Listener() { return myUDP; }
  link::UdpSender& Sender() { return udp; }
  link::Resolver& HostResolver() { return resolver_; }
  alertwindow::DesktopAlerts& Alerts() { return *alerts_; }
  // True once FormCloseQuery closed the window.
  bool Closed() const { return closed_; }
  // Smaller bounds, for tests that fill the views.
  void SetViewBounds(const link::ViewBounds& bounds) {
    bounds_ = bounds;
    myUDP.SetBounds(bounds);
  }

  // The close when the session ends: it cannot be refused and shows no box.
  // A configuration sequence under way still goes out (for at most
  // kCloseWaitMs); called again once closed, it ends the main loop at once.
  // Returns false when the settings could not be saved.
  bool CloseUnconditionally();
  // What SaveSettings would write, kept up to date as the values change, so
  // it can still be saved when the display is gone and no widget can be asked.
  settings::StoredSettings LastKnownSettings() const;

 private:
  // GatewayView, for the messages the gateway sends.
  void SetSettingText(link::SettingField field, std::string_view value) override;
  void SetBandChannelIndex(int index) override;
  void SetClientActive(bool active) override;
  void AppendPrivateMessage(std::string_view line) override;
  void AppendPublicMessage(std::string_view line) override;
  // LcdFormOwner.
  void SetVirtLcdShow(bool ticked) override;

  void RememberPosition();
  // A message pane and what the bounds and the end of a slice need to know.
  struct Pane {
    GtkWidget* widget = nullptr;
    GtkTextBuffer* buffer = nullptr;
    std::size_t bytes = 0;      // kept exact by the buffer's own signals, whoever edits
    bool changed = false;       // lines came in this slice
    bool follow = false;        // and the cursor stood at the end
    guint scroll_timer = 0;     // a scroll waiting for the next frame
    gint64 last_scroll_us = 0;  // monotonic time of the last one
    std::size_t arrived = 0;    // lines this slice, and the last of them, for the screen reader
    std::string last;
    // The slice's lines not inserted yet, each but the first behind its break.
    std::string pending;
    std::size_t pending_lines = 0;
  };

  void ApplyDatagrams(link::UdpListener::Slice& slice);
  void AppendLine(Pane& pane, std::string_view line);
  // Inserts the slice's lines gathered so far in one go.
  void InsertPending(Pane& pane);
  void SetupPane(Pane& pane, const char* id);
  // Trims the pane to its bounds once per slice, not per line, and asks for
  // a scroll to the end, which comes at most once per frame.
  void SettlePane(Pane& pane);
  void SetupDesign();
  int BandChannelIndex() const;
  std::string OutgoingField(link::SettingField field) const;
  // frnIP's host as the settings file gets it.
  std::string HostToStore() const;
  void ContinueConfiguration();
  void ConfigurationBatchSent();
  void SnapBack();
  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer form);
  // After the close: the main loop ends once no sequence holds it, or now.
  void EndAfterClose();
  void EndNow();
  void WaitForSequenceThenEnd();

  Form1Design design_;
  GtkWindow* window_ = nullptr;
  // Controls used one by one: each is its design id and an underscore.
  GtkWidget* frnIP_ = nullptr;
  GtkToggleButton* CheckBox1_ = nullptr;
  GtkToggleButton* VirtLCDShow_ = nullptr;
  GtkListStore* ClientStore_ = nullptr;
  GtkTreeView* gw1clientGrid_ = nullptr;
  Pane publicMessages_;
  Pane privateMessages_;
  // What a screen reader speaks: public lines arriving where the operator
  // reads, and the connection panel's changes.
  std::unique_ptr<shell::Announcer> public_announcer_;
  std::unique_ptr<shell::Announcer> connection_announcer_;
  // Groups of controls, in the order the code indexes them.
  std::array<GtkLabel*, 4> panels_{};
  std::array<GtkWidget*, link::kSettingFieldCount> fields_{};
  std::array<GtkToggleButton*, 4> band_items_{};  // PC Only, Gateway, Crosslink, none

  // The window's named parts that are not widgets (the LCD window, its lines
  // and saved place, the two sockets) keep their names as they are.
  lcd::TLCDForm* LCDForm = nullptr;
  std::array<std::string, 4> LcdLines;
  int LcdLeft = 0;
  int LcdTop = 0;
  link::FieldMemory received_;
  link::KeptBytes stored_host_;  // the host as tessaloom.ini had it
  link::UdpListener myUDP;
  link::Resolver resolver_;  // before its users, which leave it when they go
  link::UdpSender udp{resolver_};
  link::GatewayHost gateway_host_{resolver_};
  std::unique_ptr<alertwindow::DesktopAlerts> alerts_;
  struct Sequence {
    bool running = false;
    std::size_t next = 0;  // index of the next text to send
    guint timer = 0;       // the pause under way
    std::function<void()> then;
    std::deque<std::function<void()>> waiting;  // asked for while running
  } sequence_;
  guint close_wait_ = 0;  // bounds the close's wait for the sequence
  // The start-up "#GETALL:" found no address; it goes out once the host has one.
  bool greeting_lost_ = false;
  link::ViewBounds bounds_;
  bool applying_ = false;  // inside a slice: the panes settle when it ends
  // The line being applied is one the pane would trim before it is shown:
  // lines already queued behind it push it out of the pane's bounds.
  bool line_superseded_ = false;
  // While messages keep changing the window, it is repainted once per frame,
  // not after every slice: the first change shows at once, later ones in the
  // same frame wait, the window's updates frozen, until the frame ends.
  struct Frame {
    guint timer = 0;
    GdkWindow* frozen = nullptr;  // a reference while frozen
    bool changed = false;         // a slice changed the window in this frame
    gint64 painted_us = 0;        // monotonic time the last frame was let through
  } frame_;
  // A frame's length: a display refresh, longer while a flood keeps the queue full.
  gint64 FrameUs() const;
  void RepaintOncePerFrame();
  void EndFrame();
  static gboolean OnFrameEnd(gpointer self);
  bool closed_ = false;
  settings::StoredSettings known_;
  int seen_width_ = 0;  // the size FormResize saw last
  int seen_height_ = 0;
  static constexpr guint kSnapBackDelayMs = 100;
  static constexpr int kManagerSized = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
  guint snap_back_ = 0;          // waits for a resize to be over
  bool minimum_hinted_ = false;  // the manager has the minimum as a hint
};

// Runs every pending GUI event once.
void ProcessPendingEvents();

}  // namespace tessaloom::mainwindow
