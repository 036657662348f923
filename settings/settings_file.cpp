#include "settings/settings_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>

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

// Closes on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Returns false when close reports a write error.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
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

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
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

struct Place {
  std::string dir;   // with its trailing slash, empty for the working directory
  std::string base;  // the file's own name
};

Place PlaceOf(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  if (slash == std::string::npos) return {"", target};
  return {target.substr(0, slash + 1), target.substr(slash + 1)};
}

std::string TemporaryPrefix(const Place& place) {
  return "." + place.base + ".tmp-";
}

enum class Replaced { kDone, kNoNewEntry, kFailed };

// The directory will not take a new entry or a rename: only then is writing
// in place worth its risk. A full disk or a write error would fail there too.
bool DirectoryRefuses(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == EBUSY || error == EXDEV;
}

// Writes `bytes` to a new file beside `target` and renames it over `target`,
// so a crash at any moment leaves either the old or the new file. `old` holds
// the replaced file's status, whose owner and permission bits carry over.
Replaced ReplaceAtomically(const std::string& target, std::string_view bytes,
                           const std::optional<struct stat>& old) {
  const Place place = PlaceOf(target);
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    temp = place.dir + TemporaryPrefix(place);
    temp.append(std::to_string(::getpid())).append("-");
    temp.append(std::to_string(counter.fetch_add(1)));
    // A new settings file gets the usual 0644 less umask; a replaced one
    // starts private and then takes the old bits below.
    raw = OpenRetrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, old ? 0600 : 0644);
    if (raw < 0 && errno != EEXIST) {
      return DirectoryRefuses(errno) ? Replaced::kNoNewEntry : Replaced::kFailed;
    }
  }
  if (raw < 0) return Replaced::kFailed;
  Fd fd(raw);

  bool ok = true;
  if (old) {
    struct stat now;
    if (::fstat(fd.get(), &now) == 0 && (now.st_uid != old->st_uid || now.st_gid != old->st_gid)) {
      if (::fchown(fd.get(), old->st_uid, old->st_gid) != 0) {
        // Best effort: only a privileged process can give the file away.
      }
    }
    ok = ::fchmod(fd.get(), old->st_mode & 0777) == 0;
  }
  ok = ok && WriteAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
  ok = fd.Close() && ok;
  if (!ok) {
    ::unlink(temp.c_str());
    return Replaced::kFailed;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return DirectoryRefuses(error) ? Replaced::kNoNewEntry : Replaced::kFailed;
  }
  // The rename is done; a failing directory sync cannot undo it, so it is
  // not reported.
  const int dfd =
      OpenRetrying(place.dir.empty() ? "." : place.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Replaced::kDone;
}

bool WriteAllAt(int fd, std::string_view bytes) {
  off_t offset = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return true;
}

// Rewrites the open file where no new file can be made beside it. Growth is
// reserved first, so a full disk or a size limit fails before any byte
// changes; a write that fails halfway puts the old bytes back.
bool RewriteInPlace(int fd, std::string_view bytes, std::string_view old_bytes) {
  const auto size = static_cast<off_t>(bytes.size());
  const auto old_size = static_cast<off_t>(old_bytes.size());
  if (size > old_size) {
    const int error = ::posix_fallocate(fd, old_size, size - old_size);
    if (error != 0) {
      if (::ftruncate(fd, old_size) != 0) {
        // Nothing of the old content was touched; only its length may be off.
      }
      return false;
    }
  }
  if (!WriteAllAt(fd, bytes) || (size < old_size && ::ftruncate(fd, size) != 0)) {
    if (WriteAllAt(fd, old_bytes) && ::ftruncate(fd, old_size) == 0) ::fsync(fd);
    return false;
  }
  return ::fsync(fd) == 0;
}

bool IsOurTemporaryName(std::string_view name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix) return false;
  name.remove_prefix(prefix.size());
  const std::size_t dash = name.find('-');
  const auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return dash != std::string_view::npos && digits(name.substr(0, dash)) &&
         digits(name.substr(dash + 1));
}

// A save killed between creating its temporary file and the rename leaves
// the file behind. One touched within the last minute may belong to a save
// still running in another process, so it stays.
void RemoveStaleTemporaries(const Place& place) {
  constexpr time_t kStaleAfterSeconds = 60;
  DIR* dir = ::opendir(place.dir.empty() ? "." : place.dir.c_str());
  if (dir == nullptr) return;
  const std::string prefix = TemporaryPrefix(place);
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsOurTemporaryName(entry->d_name, prefix)) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || now - st.st_mtime < kStaleAfterSeconds) {
      continue;
    }
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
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
  const std::optional<std::string> bytes = ReadRegularFile(fd.get());
  if (!bytes) throw OpenError(path);
  return IniFile::Parse(*bytes);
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
  std::string old_bytes;
  // Opened for writing too: a read-only settings file is not ours to replace.
  Fd existing(OpenRetrying(target.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (existing.get() >= 0) {
    const std::optional<std::string> bytes = ReadRegularFile(existing.get());
    struct stat st;
    if (!bytes || ::fstat(existing.get(), &st) != 0) throw CreateError(path);
    old = st;
    old_bytes = *bytes;
    ini = IniFile::Parse(old_bytes);
  } else if (errno != ENOENT) {
    throw CreateError(path);
  }
  change(ini);
  const std::string bytes = ini.Serialize();
  switch (ReplaceAtomically(target, bytes, old)) {
    case Replaced::kDone:
      break;
    case Replaced::kNoNewEntry:
      if (!old || !RewriteInPlace(existing.get(), bytes, old_bytes)) throw CreateError(path);
      break;
    case Replaced::kFailed:
      throw CreateError(path);
  }
  RemoveStaleTemporaries(PlaceOf(target));
}

}  // namespace tessaloom::settings
