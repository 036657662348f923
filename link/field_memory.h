// Remembers the exact bytes the gateway reported for each settings field, so
// a field the operator has not touched goes back byte for byte even when it
// had to be shown differently (invalid UTF-8 is shown with U+FFFD).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "link/message.h"

namespace tessaloom::link {

class FieldMemory {
 public:
  // Records `received` and returns the text to show for it.
  std::string Remember(SettingField field, std::string_view received);

  // What to send for a field that now shows `shown`: the received bytes while
  // the field still shows what they were displayed as, else `shown`.
  std::string Outgoing(SettingField field, std::string_view shown) const;

 private:
  struct Entry {
    std::string received;
    std::string displayed;
  };
  std::array<std::optional<Entry>, kSettingFieldCount> entries_;
};

}  // namespace tessaloom::link
