// The settings fields' control ids in SettingField order: the tests' own list,
// kept apart from the window's table so that they check it.
#pragma once

#include "link/message.h"

namespace tessaloom::testing {

inline constexpr const char* kFieldIds[link::kSettingFieldCount] = {
    "gw1SysManager",  "gw1SysmanagerPort", "gw1Server",   "gw1ServerPort", "gw1Room",
    "gw1BCText",      "GW1Name",           "GW1CallSign", "GW1Mail",       "GW1Password",
    "GW1Description", "GW1Country",        "GW1City",     "GW1CityPart",
};

}  // namespace tessaloom::testing
