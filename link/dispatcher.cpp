/*
 * Routes one received text by its leading key to the matching GatewayView calls. It keeps no
 * state, so the result depends only on the text, and the view calls run synchronously in the order
 * written.
 */
#include "link/dispatcher.h"

namespace tessaloom::link {

void ProcessMessage(std::string_view text, GatewayView& view) {
  const std::optional<Key> key = MatchInboundKey(text);
  if (!key) return;
  const std::string_view value = ValueOf(text, *key);

  // Text settings are handled here, so the switch needs no case for them.
  if (const std::optional<SettingField> field = TextFieldOf(*key)) {
    view.SetSettingText(*field, value);
    return;
  }
  switch (*key) {
    case Key::BandCh:
      if (const std::optional<int> index = ParseBandIndex(value)) view.SetBandChannelIndex(*index);
      return;
    case Key::Lcd1:
    case Key::Lcd2:
    case Key::Lcd3:
    case Key::Lcd4:
      view.SetLcdLine(static_cast<int>(*key) - static_cast<int>(Key::Lcd1) + 1, value);
      return;
    case Key::ConfigCGrid:
      view.ResetClientGrid();
      return;
    case Key::Connected:
      view.SetClientActive(true);
      return;
    case Key::Disconnected:
      view.SetClientActive(false);
      return;
    case Key::EndAll:
      view.ResetStatusBar();
      view.ResetClientGrid();
      view.ClearLcdLines();
      view.SetClientActive(false);
      // Set after the status bar reset, so that the reset cannot replace this text.
      view.SetStatusPanel(0, "No FRN Client Active");
      return;
    case Key::AddCGrid:
      // Takes the whole text, key included, unlike the other cases.
      view.AddClientRow(ParseClientRecord(text));
      return;
    case Key::AddPrivate:
      view.AppendPrivateMessage(value);
      return;
    case Key::AddPublic:
      view.AppendPublicMessage(value);
      return;
    case Key::AddSBar1:
    case Key::AddSBar2:
    case Key::AddSBar3:
    case Key::AddSBar4:
      // Panels count from 0, so AddSBar1 gives panel 0.
      view.SetStatusPanel(static_cast<int>(*key) - static_cast<int>(Key::AddSBar1), value);
      return;
    default:
      return;  // outbound-only keys are never matched
  }
}

}  // namespace tessaloom::link
