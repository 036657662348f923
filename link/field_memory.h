// Remembers the exact bytes behind a text that had to be shown differently
// (invalid UTF-8 is shown with U+FFFD), so a text the operator has not
// touched goes back byte for byte: the settings fields the gateway reported,
// and the host read from the settings file.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "link/message.h"

namespace tessaloom::link {

class KeptBytes {
 public:
  // Records `received` and returns the text to show for it.
  std::string Remember(std::string_view received);

  // What to send or store for a text that now shows `shown`: the received
  // bytes while it still shows what they were displayed as, else `shown`.
  std::string Outgoing(std::string_view shown) const;

 private:
  struct Entry {
    std::string received;
    std::string displayed;
  };
  std::optional<Entry> entry_;
};

class FieldMemory {
 public:
  std::string Remember(SettingField field, std::string_view received) {
    return fields_[static_cast<std::size_t>(field)].Remember(received);
  }
  std::string Outgoing(SettingField field, std::string_view shown) const {
    return fields_[static_cast<std::size_t>(field)].Outgoing(shown);
  }

 private:
  std::array<KeptBytes, kSettingFieldCount> fields_;
};

}  // namespace tessaloom::link
