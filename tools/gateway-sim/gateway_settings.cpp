/*
 * Keeps the settings array as text lines of name and value, in the order of
 * link::kConfigurationOrder. Saving and loading both take the names from StateName, and
 * EscapeValue and UnescapeValue must stay exact inverses, or a value changes with each save and
 * load. Loading starts from a base and overwrites only what the file names, while saving writes
 * the whole array. Failures come back as an empty or false result with a text in `error`.
 */
#include "tools/gateway-sim/gateway_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "settings/atomic_file.h"

namespace tessaloom::gatewaysim {
namespace {

// Values are bytes from the network, so a line end inside one must not end
// the line.
std::string EscapeValue(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Scans left to right and takes each backslash together with the byte after it, so an escaped
// backslash followed by n gives a backslash and an n, not a line feed. A lone backslash at the end
// and an unknown pair such as \q stay as they are.
std::string UnescapeValue(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    if (next == 'n') {
      out += '\n';
    } else if (next == 'r') {
      out += '\r';
    } else if (next == '\\') {
      out += '\\';
    } else {
      out += '\\';
      out += next;
    }
  }
  return out;
}

std::string ErrnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

Settings DefaultSettings() {
  using link::Key;
  Settings s;
  // The index is dereferenced unchecked, so each key set here must be in
  // link::kConfigurationOrder.
  auto set = [&s](Key key, std::string value) { s[*SettingIndex(key)] = std::move(value); };
  set(Key::SysManager, "frn-sysman.example.net");
  set(Key::SysPort, "10025");
  set(Key::Server, "frn-server.example.org");
  set(Key::ServerPort, "10024");
  set(Key::Room, "Test");
  set(Key::BandCh, "1");
  set(Key::BandChText, "2m | Simplex | 145.2875 MHz FM");
  set(Key::Name, "Erik");
  set(Key::CallSign, "DL0TLM");
  set(Key::Mail, "gateway@example.net");
  set(Key::Password, "changeme");
  set(Key::Description, "Raspberry Pi gateway");
  set(Key::Country, "Germany");
  set(Key::City, "Hamburg");
  set(Key::CityPart, "Altona");
  return s;
}

std::optional<std::size_t> SettingIndex(link::Key key) {
  for (std::size_t i = 0; i < kSettingCount; ++i) {
    if (link::kConfigurationOrder[i] == key) return i;
  }
  return std::nullopt;
}

std::string_view StateName(std::size_t index) {
  const std::string_view text = link::KeyText(link::kConfigurationOrder[index]);
  // Drops the first and last character: "#BANDCH:" has 8, so 6 are taken from position 1, giving
  // "BANDCH".
  return text.substr(1, text.size() - 2);
}

std::optional<Settings> LoadSettings(const std::string& path, const Settings& base,
                                     std::string& error) {
  // Non-blocking, so that a FIFO in its place is refused instead of waited on;
  // a symbolic link is refused because the next save would replace it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return base;
    error = errno == ELOOP ? path + " is a symbolic link, not a regular file"
                           : ErrnoText("cannot open " + path);
    return std::nullopt;
  }
  struct stat info {};
  // Checks the open descriptor rather than the path, so the file tested is the one read below.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = path + " is not a regular file";
    ::close(fd);
    return std::nullopt;
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = ErrnoText("cannot read " + path);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);

  Settings settings = base;
  std::string_view rest = content;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    // A last line without a line feed has `end` at the size, and skipping one more would run past
    // the view. With "A=1" left, min(4, 3) removes just 3.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    const std::size_t eq = line.find('=');
    // Lines without an equals sign are skipped, and unknown names match nothing below. The first
    // equals sign splits the line, so a value may contain more of them. When a name is repeated,
    // the last line wins.
    if (eq == std::string_view::npos) continue;
    for (std::size_t i = 0; i < kSettingCount; ++i) {
      if (StateName(i) == line.substr(0, eq)) settings[i] = UnescapeValue(line.substr(eq + 1));
    }
  }
  return settings;
}

bool SaveSettings(const std::string& path, const Settings& settings, std::string& error) {
  std::ostringstream text;
  for (std::size_t i = 0; i < kSettingCount; ++i) {
    text << StateName(i) << '=' << EscapeValue(settings[i]) << '\n';
  }
  // The password is in the clear, so only the owner may read the file.
  if (const int failed = settings::ReplaceFileAtomically(path, text.str(), 0600); failed != 0) {
    // ReplaceFileAtomically returns its error code, but ErrnoText reads errno.
    errno = failed;
    error = ErrnoText("cannot save " + path);
    return false;
  }
  settings::RemoveStaleTemporaries(path);
  return true;
}

}  // namespace tessaloom::gatewaysim
