// Turns one received message text into changes of the views. The views are
// reached through GatewayView, so the rules can be exercised without a display.
#pragma once

#include <string_view>

#include "link/message.h"

namespace tessaloom::link {

class GatewayView {
 public:
  virtual ~GatewayView() = default;

  virtual void SetSettingText(SettingField field, std::string_view value) = 0;
  virtual void SetBandChannelIndex(int index) = 0;  // -1 .. 2
  // Ticks or clears the client-active box; its change reaction runs only on a real change.
  virtual void SetClientActive(bool active) = 0;
  virtual void ResetClientGrid() = 0;
  virtual void AddClientRow(const ClientRecord& record) = 0;
  virtual void ResetStatusBar() = 0;
  virtual void SetStatusPanel(int index, std::string_view text) = 0;
  virtual void AppendPrivateMessage(std::string_view line) = 0;
  virtual void AppendPublicMessage(std::string_view line) = 0;
  virtual void SetLcdLine(int line, std::string_view text) = 0;  // 1 .. 4
  virtual void ClearLcdLines() = 0;
};

// Applies `text` to `view`. A text that begins with no key, or a "#BANDCH:"
// whose value is unusable, changes nothing. Exceptions from the view propagate.
void ProcessMessage(std::string_view text, GatewayView& view);

}  // namespace tessaloom::link
