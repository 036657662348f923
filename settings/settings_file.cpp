#include "settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "settings/atomic_file.h"
#include "settings/file_io.h"

namespace tessaloom::settings {
namespace {

constexpr char kGeneral[] = "GENERAL";
constexpr char kPosition[] = "POSITION";

SettingsError OpenError(const std::string& path) {
  return SettingsError("Unable to open file \"" + path + "\"");
}

SettingsError CreateError(const std::string& path) {
  return SettingsError("Unable to create file \"" + path + "\"");
}

// Reads a whole regular file; nullopt on any error or for other file types
// (a FIFO or device named like the settings file must not hang or flood us).
std::optional<std::string> ReadRegularFile(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

// Replaces the symlink's target rather than the link itself.
std::string ResolveTarget(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;  // dangling: the link is replaced by the file
  std::string target(resolved);
  std::free(resolved);
  return target;
}

// Where the directory takes no new file, the file is rewritten in place, and
// a kill at any moment must still leave the old or the new settings. So the
// new content first goes after the old as a journal of comment lines, which
// readers of the old content skip:
//
//   <old content>
//   ;~tessaloom-save-begin<blanks>      the blanks keep the payload clear of
//   ;<line 1 of the new content>        the front, where the new content
//   ;...                                is copied next
//   ;~tessaloom-save-end <offset of line 1> <length> <hash of the new content>
//
// Once the end line is there, the file means the new content whatever its
// front holds; the new content is copied to the front and the file cut to
// its length. A journal without its end line means the old content.
constexpr std::string_view kJournalBegin = "\n;~tessaloom-save-begin";
constexpr std::string_view kJournalEnd = ";~tessaloom-save-end ";

std::uint64_t Hash(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037u;  // FNV-1a
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211u;
  }
  return h;
}

std::string HexText(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4)
    text[static_cast<std::size_t>(i)] = kDigits[value & 15];
  return text;
}

// The journal for `content` when the old content is `old_size` bytes long.
std::string Journal(std::size_t old_size, std::string_view content) {
  std::string journal(kJournalBegin);
  const std::size_t payload_at = std::max(old_size + journal.size() + 1, content.size());
  journal.append(payload_at - old_size - journal.size() - 1, ' ').append("\n");
  for (std::string_view rest = content; !rest.empty();) {
    const std::size_t end = std::min(rest.find('\n'), rest.size() - 1) + 1;
    journal.append(";").append(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  if (!content.empty() && content.back() != '\n') journal += '\n';
  journal.append(kJournalEnd).append(std::to_string(payload_at)).append(" ");
  journal.append(std::to_string(content.size())).append(" ").append(HexText(Hash(content)));
  return journal + "\n";
}

// A decimal number and the blank after it, taken off the front of `text`.
std::optional<std::size_t> Number(std::string_view& text) {
  const std::size_t end = text.find(' ');
  if (end == 0 || end > 12 || end == std::string_view::npos) return std::nullopt;
  std::size_t n = 0;
  for (char c : text.substr(0, end)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  text.remove_prefix(end + 1);
  return n;
}

// The new content of a complete journal at the end of `raw`.
std::optional<std::string> CompleteJournal(std::string_view raw) {
  if (raw.size() < 2 || raw.back() != '\n') return std::nullopt;
  const std::size_t last = raw.rfind('\n', raw.size() - 2) + 1;  // npos + 1 == 0
  std::string_view end = raw.substr(last, raw.size() - 1 - last);
  if (end.substr(0, kJournalEnd.size()) != kJournalEnd) return std::nullopt;
  end.remove_prefix(kJournalEnd.size());
  const std::optional<std::size_t> at = Number(end);
  const std::optional<std::size_t> size = Number(end);
  if (!at || !size || *at > last || end.size() != 16) return std::nullopt;
  std::string content;
  for (std::string_view rest = raw.substr(*at, last - *at); !rest.empty();) {
    const std::size_t line_end = std::min(rest.find('\n'), rest.size() - 1) + 1;
    if (rest.front() != ';') return std::nullopt;
    content.append(rest.substr(1, line_end - 1));
    rest.remove_prefix(line_end);
  }
  if (content.size() < *size) return std::nullopt;
  content.resize(*size);
  if (HexText(Hash(content)) != end) return std::nullopt;
  return content;
}

// Where an unfinished journal starts in `raw`: all that follows it are
// comment lines, perhaps cut short.
std::optional<std::size_t> UnfinishedJournal(std::string_view raw) {
  const std::size_t begin = raw.rfind(kJournalBegin);
  if (begin != std::string_view::npos) {
    bool comments = true;
    for (std::size_t nl = raw.find('\n', begin + 1); comments && nl != std::string_view::npos;
         nl = raw.find('\n', nl + 1)) {
      comments = nl + 1 == raw.size() || raw[nl + 1] == ';';
    }
    if (comments) return begin;
  }
  // Killed while the first bytes of the journal went out.
  for (std::size_t n = std::min(raw.size(), kJournalBegin.size() - 1); n >= 2; --n) {
    if (raw.substr(raw.size() - n) == kJournalBegin.substr(0, n)) return raw.size() - n;
  }
  return std::nullopt;
}

// What a file means, whether or not a save in place was cut short in it.
struct Recovered {
  std::string content;
  bool complete_journal = false;
};

Recovered Recover(std::string raw) {
  if (std::optional<std::string> content = CompleteJournal(raw)) return {std::move(*content), true};
  if (const std::optional<std::size_t> begin = UnfinishedJournal(raw)) raw.resize(*begin);
  return {std::move(raw)};
}

// Rewrites the open file, which holds `raw` meaning `old`, with `bytes`.
// Every failure leaves a file that means the old content.
bool RewriteInPlace(int fd, std::string_view raw, const Recovered& old, std::string_view bytes) {
  const auto old_size = static_cast<off_t>(old.content.size());
  // Finish what a killed save left first: its journal would hide a new one.
  if (old.complete_journal) {
    if (!WriteAll(fd, old.content, 0) || ::fsync(fd) != 0) return false;
  }
  if (raw.size() != old.content.size() && (::ftruncate(fd, old_size) != 0 || ::fsync(fd) != 0)) {
    return false;
  }
  if (!WriteAll(fd, Journal(old.content.size(), bytes), old_size) || ::fsync(fd) != 0) {
    if (::ftruncate(fd, old_size) != 0) {
      // What did get written is an unfinished journal, read as the old content.
    }
    return false;
  }
  if (WriteAll(fd, bytes, 0) && ::fsync(fd) == 0 &&
      ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && ::fsync(fd) == 0) {
    return true;
  }
  // The journal still means the new content; the old goes back before it goes.
  if (WriteAll(fd, old.content, 0) && ::fsync(fd) == 0 && ::ftruncate(fd, old_size) == 0) {
    ::fsync(fd);
  }
  return false;
}
}  // namespace

StoredSettings SettingsFromIni(const IniFile& ini) {
  const StoredSettings d;
  StoredSettings s;
  s.frnip = ini.ReadString(kGeneral, "FRNCIP", d.frnip);
  s.top = ini.ReadInteger(kPosition, "TOP", d.top);
  s.left = ini.ReadInteger(kPosition, "LEFT", d.left);
  s.lcd_top = ini.ReadInteger(kPosition, "LCDTOP", d.lcd_top);
  s.lcd_left = ini.ReadInteger(kPosition, "LCDLEFT", d.lcd_left);
  return s;
}

void SettingsToIni(const StoredSettings& s, IniFile& ini) {
  ini.WriteString(kGeneral, "FRNCIP", s.frnip);
  ini.WriteInteger(kPosition, "TOP", s.top);
  ini.WriteInteger(kPosition, "LEFT", s.left);
  ini.WriteInteger(kPosition, "LCDTOP", s.lcd_top);
  ini.WriteInteger(kPosition, "LCDLEFT", s.lcd_left);
}

IniFile LoadSettingsFile(const std::string& path) {
  const int raw = OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0) {
    if (errno == ENOENT) return IniFile{};
    throw OpenError(path);
  }
  Fd fd(raw);
  std::optional<std::string> bytes = ReadRegularFile(fd.get());
  if (!bytes) throw OpenError(path);
  return IniFile::Parse(Recover(std::move(*bytes)).content);
}

StoredSettings LoadStoredSettings(const std::string& path) {
  return SettingsFromIni(LoadSettingsFile(path));
}

void SaveStoredSettings(const StoredSettings& s, const std::string& path) {
  SaveSettingsChange([&s](IniFile& ini) { SettingsToIni(s, ini); }, path);
}

void SaveSettingsChange(const std::function<void(IniFile&)>& change, const std::string& path) {
  const std::string target = ResolveTarget(path);
  IniFile ini;
  std::optional<struct stat> old;
  std::string raw;
  Recovered old_content;
  // Opened for writing too: a read-only settings file is not ours to replace.
  Fd existing(OpenRetrying(target.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (existing.get() >= 0) {
    std::optional<std::string> bytes = ReadRegularFile(existing.get());
    struct stat st;
    if (!bytes || ::fstat(existing.get(), &st) != 0) throw CreateError(path);
    old = st;
    raw = std::move(*bytes);
    old_content = Recover(raw);
    ini = IniFile::Parse(old_content.content);
  } else if (errno != ENOENT) {
    throw CreateError(path);
  }
  change(ini);
  const std::string bytes = ini.Serialize();
  // A new settings file gets the usual 0644 less umask.
  const int error = ReplaceFileAtomically(target, bytes, 0644, old ? &*old : nullptr);
  if (error != 0) {
    // In place only where no new file can be had: the directory refuses one,
    // or the disk has no room for a second copy (the old file's own blocks
    // may still hold the new content).
    const bool in_place = DirectoryRefuses(error) || error == ENOSPC || error == EDQUOT;
    if (!old || !in_place || !RewriteInPlace(existing.get(), raw, old_content, bytes)) {
      throw CreateError(path);
    }
  }
  RemoveStaleTemporaries(target);
}

}  // namespace tessaloom::settings
