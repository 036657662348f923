#include "settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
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

// Writes `bytes` to a new file beside `target` and renames it over `target`,
// so a crash at any moment leaves either the old or the new file. `old` holds
// the replaced file's status, whose owner and permission bits carry over.
bool ReplaceAtomically(const std::string& target, std::string_view bytes,
                       const std::optional<struct stat>& old) {
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

  static std::atomic<unsigned> counter{0};
  std::string temp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    temp = dir + "." + base + ".tmp-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1));
    // A new settings file gets the usual 0644 less umask; a replaced one
    // starts private and then takes the old bits below.
    raw = OpenRetrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, old ? 0600 : 0644);
    if (raw < 0 && errno != EEXIST) return false;
  }
  if (raw < 0) return false;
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
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename is done; a failing directory sync cannot undo it, so it is
  // not reported.
  const int dfd = OpenRetrying(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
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

StoredSettings LoadStoredSettings(const std::string& path) {
  const int raw = OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0) {
    if (errno == ENOENT) return StoredSettings{};
    throw OpenError(path);
  }
  Fd fd(raw);
  const std::optional<std::string> bytes = ReadRegularFile(fd.get());
  if (!bytes) throw OpenError(path);
  return SettingsFromIni(IniFile::Parse(*bytes));
}

void SaveStoredSettings(const StoredSettings& s, const std::string& path) {
  const std::string target = ResolveTarget(path);
  IniFile ini;
  std::optional<struct stat> old;
  // Opened for writing too: a read-only settings file is not ours to replace.
  const int raw = OpenRetrying(target.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (raw >= 0) {
    Fd fd(raw);
    const std::optional<std::string> bytes = ReadRegularFile(fd.get());
    struct stat st;
    if (!bytes || ::fstat(fd.get(), &st) != 0) throw CreateError(path);
    old = st;
    ini = IniFile::Parse(*bytes);
  } else if (errno != ENOENT) {
    throw CreateError(path);
  }
  SettingsToIni(s, ini);
  if (!ReplaceAtomically(target, ini.Serialize(), old)) throw CreateError(path);
}

}  // namespace tessaloom::settings
