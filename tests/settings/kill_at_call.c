/* Preloaded into a program to end it with SIGKILL at the Nth call of the
 * file functions below, as if the machine had gone away right there.
 *   TESSALOOM_KILL_AT=N     the call to stop at, counting from 1
 *   TESSALOOM_KILL_HALF=1   a write stopped at gets half its bytes out first
 * The natively named functions are defined, so the large-file renaming of a
 * 32-bit build must not apply here. */
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

static long calls;

/* Counts a call; true when it is the one to stop at. */
static int Due(void) {
  static long at = -1;
  if (at < 0) {
    const char* text = getenv("TESSALOOM_KILL_AT");
    at = text != NULL ? atol(text) : 0;
  }
  return ++calls == at;
}

static void Die(void) {
  kill(getpid(), SIGKILL);
  for (;;) pause();
}

static int Half(void) {
  const char* text = getenv("TESSALOOM_KILL_HALF");
  return text != NULL && text[0] == '1';
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

/* Calls that change nothing on disk by themselves are counted all the same:
 * stopping before one is stopping after the call before it. */
#define PLAIN(ret, name, params, args) \
  ret name params {                    \
    if (Due()) Die();                  \
    return NEXT(name) args;            \
  }

PLAIN(int, ftruncate, (int fd, off_t length), (fd, length))
PLAIN(int, ftruncate64, (int fd, off64_t length), (fd, length))
PLAIN(int, fallocate, (int fd, int mode, off_t at, off_t length), (fd, mode, at, length))
PLAIN(int, fallocate64, (int fd, int mode, off64_t at, off64_t length), (fd, mode, at, length))
PLAIN(int, posix_fallocate, (int fd, off_t at, off_t length), (fd, at, length))
PLAIN(int, posix_fallocate64, (int fd, off64_t at, off64_t length), (fd, at, length))
PLAIN(int, fsync, (int fd), (fd))
PLAIN(int, fdatasync, (int fd), (fd))
PLAIN(int, rename, (const char* from, const char* to), (from, to))
PLAIN(int, renameat, (int from_dir, const char* from, int to_dir, const char* to),
      (from_dir, from, to_dir, to))
PLAIN(int, unlink, (const char* path), (path))
PLAIN(int, unlinkat, (int dir, const char* path, int flags), (dir, path, flags))
PLAIN(int, fchmod, (int fd, mode_t mode), (fd, mode))
PLAIN(int, fchown, (int fd, uid_t uid, gid_t gid), (fd, uid, gid))
PLAIN(int, close, (int fd), (fd))

#define OPEN(name)                             \
  int name(const char* path, int flags, ...) { \
    mode_t mode = 0;                           \
    if (flags & (O_CREAT | O_TMPFILE)) {       \
      va_list list;                            \
      va_start(list, flags);                   \
      mode = (mode_t)va_arg(list, int);        \
      va_end(list);                            \
    }                                          \
    if (Due()) Die();                          \
    return NEXT(name)(path, flags, mode);      \
  }
OPEN(open)
OPEN(open64)

#define WRITE(name, params, args) \
  ssize_t name params {           \
    if (Due()) {                  \
      if (Half() && count > 1) {  \
        count /= 2;               \
        NEXT(name) args;          \
      }                           \
      Die();                      \
    }                             \
    return NEXT(name) args;       \
  }
WRITE(write, (int fd, const void* data, size_t count), (fd, data, count))
WRITE(pwrite, (int fd, const void* data, size_t count, off_t at), (fd, data, count, at))
WRITE(pwrite64, (int fd, const void* data, size_t count, off64_t at), (fd, data, count, at))
