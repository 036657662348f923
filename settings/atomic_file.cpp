#include "settings/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "settings/file_io.h"

namespace tessaloom::settings {
namespace {

struct Place {
  std::string dir;   // with its trailing slash, empty for the working directory
  std::string base;  // the file's own name
};

Place PlaceOf(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  if (slash == std::string::npos) return {"", target};
  return {target.substr(0, slash + 1), target.substr(slash + 1)};
}

const char* DirectoryOf(const Place& place) {
  return place.dir.empty() ? "." : place.dir.c_str();
}

std::string TemporaryPrefix(const Place& place) {
  return "." + place.base + ".tmp-";
}

bool IsTemporaryName(std::string_view name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix) return false;
  name.remove_prefix(prefix.size());
  const std::size_t dash = name.find('-');
  const auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return dash != std::string_view::npos && digits(name.substr(0, dash)) &&
         digits(name.substr(dash + 1));
}

}  // namespace

bool DirectoryRefuses(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == EBUSY || error == EXDEV;
}

int ReplaceFileAtomically(const std::string& target, std::string_view bytes, mode_t create_mode,
                          const struct stat* like) {
  const Place place = PlaceOf(target);
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    temp = place.dir + TemporaryPrefix(place);
    temp.append(std::to_string(::getpid())).append("-");
    temp.append(std::to_string(counter.fetch_add(1)));
    // A file that takes another's bits starts private and gets them below.
    raw = OpenRetrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       like != nullptr ? 0600 : create_mode);
    if (raw < 0 && errno != EEXIST) return errno;
  }
  if (raw < 0) return EEXIST;
  Fd fd(raw);

  bool ok = true;
  if (like != nullptr) {
    struct stat now;
    if (::fstat(fd.get(), &now) == 0 &&
        (now.st_uid != like->st_uid || now.st_gid != like->st_gid)) {
      if (::fchown(fd.get(), like->st_uid, like->st_gid) != 0) {
        // Best effort: only a privileged process can give the file away.
      }
    }
    ok = ::fchmod(fd.get(), like->st_mode & 0777) == 0;
  }
  ok = ok && WriteAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
  int error = errno;
  if (!fd.Close() && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return error;
  }
  // The rename is done; a failing directory sync cannot undo it, so it is
  // not reported.
  const int dfd = OpenRetrying(DirectoryOf(place), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return 0;
}

void RemoveStaleTemporaries(const std::string& target) {
  constexpr time_t kStaleAfterSeconds = 60;
  const Place place = PlaceOf(target);
  DIR* dir = ::opendir(DirectoryOf(place));
  if (dir == nullptr) return;
  const std::string prefix = TemporaryPrefix(place);
  const time_t now = ::time(nullptr);
  const uid_t me = ::geteuid();
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsTemporaryName(entry->d_name, prefix)) continue;
    struct stat st;
    // Another user's file, or one linked elsewhere too, is not a leftover of
    // ours, even where the directory would let us remove it.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != me || st.st_nlink != 1 ||
        now - st.st_mtime < kStaleAfterSeconds) {
      continue;
    }
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace tessaloom::settings
