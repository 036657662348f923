// The configuration sequence behind "Send to FRN Client", as texts: what the
// settings fields hold in, the message texts out. Plain C++.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "link/message.h"

namespace tessaloom::link {

struct ConfigurationFields {
  std::array<std::string, kSettingFieldCount> texts;  // by SettingField, the bytes to send
  int band_channel = -1;                              // the selected item, -1 for none
};

// The settings keys and three commands around them.
inline constexpr std::size_t kConfigurationLength = kConfigurationOrder.size() + 3;

// "#LOGOFF:", "#RECONNECT:", the settings in kConfigurationOrder, each
// its key and the field's bytes unchanged, then "#ADDNEWDATA:".
std::vector<std::string> ConfigurationSequence(const ConfigurationFields& fields);

// The sequence waits before these texts: the gateway logs off before it is
// reconfigured, and takes the settings in before it is told to use them.
inline constexpr std::array<std::size_t, 2> kConfigurationPausesBefore = {1,
                                                                          kConfigurationLength - 1};
inline constexpr std::chrono::milliseconds kConfigurationPause{200};

}  // namespace tessaloom::link
