// The settings file: the gateway host and the two window positions, kept in
// "tessaloom.ini" in the working directory between runs.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "settings/inifile.h"

namespace tessaloom::settings {

inline constexpr char kSettingsFileName[] = "tessaloom.ini";

struct StoredSettings {
  std::string frnip = "127.0.0.1";
  int top = 10, left = 10, lcd_top = 10, lcd_left = 10;

  bool operator==(const StoredSettings&) const = default;
};

class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Absent or unusable values take their defaults.
StoredSettings SettingsFromIni(const IniFile& ini);
// Writes the five values in file order: GENERAL FRNCIP, then POSITION TOP,
// LEFT, LCDTOP, LCDLEFT.
void SettingsToIni(const StoredSettings& s, IniFile& ini);

// A missing file gives the defaults and creates nothing. A file that exists
// but cannot be read (or is not a regular file) throws SettingsError
// `Unable to open file "<path>"`.
StoredSettings LoadStoredSettings(const std::string& path = kSettingsFileName);

// Merges the values into the existing file, keeping its other sections, keys
// and comments, and replaces the file atomically (ReplaceFileAtomically),
// keeping the old permission bits; a symlink is followed and its target
// replaced. Where the directory takes no new file or rename, or the disk has
// no room for a second copy, but the file itself is writable, the file is
// rewritten in place: the new content goes after the old as a journal first,
// so a kill at any moment leaves a file that loads as the old or the new
// content (a later save finishes or drops what a killed one left). An
// existing file must be readable and writable: it is never overwritten
// blind, and a read-only file stays read-only even where its directory would
// allow the rename. On any failure the old file keeps its meaning and
// SettingsError `Unable to create file "<path>"` is thrown. A successful save
// removes temporary files that a killed save left behind
// (RemoveStaleTemporaries).
void SaveStoredSettings(const StoredSettings& s, const std::string& path = kSettingsFileName);

// The whole file, for sections beside the five values; a missing file gives
// an empty one. Throws as LoadStoredSettings does.
IniFile LoadSettingsFile(const std::string& path = kSettingsFileName);
// Applies `change` to the file's entries and saves the result as
// SaveStoredSettings does (which is this with the five values as the change).
void SaveSettingsChange(const std::function<void(IniFile&)>& change,
                        const std::string& path = kSettingsFileName);

}  // namespace tessaloom::settings
