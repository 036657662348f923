// The gateway's fifteen FRN client settings and the optional state file that
// keeps them across runs of the simulator.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "link/message.h"

namespace tessaloom::gatewaysim {

inline constexpr std::size_t kSettingCount = link::kConfigurationOrder.size();

// Values by position in link::kConfigurationOrder; "#BANDCH:" is kept as its
// decimal text.
using Settings = std::array<std::string, kSettingCount>;

Settings DefaultSettings();

// Position of a settings key in Settings, none for other keys.
std::optional<std::size_t> SettingIndex(link::Key key);

// The name a setting has in the state file: its key without "#" and ":".
std::string_view StateName(std::size_t index);

// Reads a file written by SaveSettings. Settings the file does not name keep
// their value from `base`; a missing file gives `base`. None (with `error`
// set) when the path names something other than a regular file (a symbolic
// link, a FIFO, a folder) or the file cannot be read.
std::optional<Settings> LoadSettings(const std::string& path, const Settings& base,
                                     std::string& error);

// Writes key=value lines to a new file of mode 0600 that replaces `path`
// atomically (settings::ReplaceFileAtomically), so a crash leaves either the
// old or the new file.
bool SaveSettings(const std::string& path, const Settings& settings, std::string& error);

}  // namespace tessaloom::gatewaysim
