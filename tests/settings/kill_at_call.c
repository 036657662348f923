/* Preloaded into a program to end it with SIGKILL at the Nth call of the
 * file functions below, as if the machine had gone away right there.
 *   TESSALOOM_KILL_AT=N     the call to stop at, counting from 1
 *   TESSALOOM_KILL_HALF=1   a write stopped at gets half its bytes out first
 * The natively named functions are defined, so the large-file renaming of a
 * 32-bit build must not apply here. */
#undef _FILE_OFFSET_BITS
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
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

static void* Next(const char* name) {
  return dlsym(RTLD_NEXT, name);
}

/* Calls that change nothing on disk by themselves are counted all the same:
 * stopping before one is stopping after the call before it. */
static void Stop(void) {
  if (Due()) Die();
}

int ftruncate(int fd, off_t length) {
  Stop();
  return ((int (*)(int, off_t))Next("ftruncate"))(fd, length);
}

int ftruncate64(int fd, off64_t length) {
  Stop();
  return ((int (*)(int, off64_t))Next("ftruncate64"))(fd, length);
}

int posix_fallocate(int fd, off_t at, off_t length) {
  Stop();
  return ((int (*)(int, off_t, off_t))Next("posix_fallocate"))(fd, at, length);
}

int posix_fallocate64(int fd, off64_t at, off64_t length) {
  Stop();
  return ((int (*)(int, off64_t, off64_t))Next("posix_fallocate64"))(fd, at, length);
}

int fallocate(int fd, int mode, off_t at, off_t length) {
  Stop();
  return ((int (*)(int, int, off_t, off_t))Next("fallocate"))(fd, mode, at, length);
}

int fsync(int fd) {
  Stop();
  return ((int (*)(int))Next("fsync"))(fd);
}

int fdatasync(int fd) {
  Stop();
  return ((int (*)(int))Next("fdatasync"))(fd);
}

int rename(const char* from, const char* to) {
  Stop();
  return ((int (*)(const char*, const char*))Next("rename"))(from, to);
}

int unlink(const char* path) {
  Stop();
  return ((int (*)(const char*))Next("unlink"))(path);
}

int unlinkat(int dir, const char* path, int flags) {
  Stop();
  return ((int (*)(int, const char*, int))Next("unlinkat"))(dir, path, flags);
}

int fchmod(int fd, mode_t mode) {
  Stop();
  return ((int (*)(int, mode_t))Next("fchmod"))(fd, mode);
}

int fchown(int fd, uid_t uid, gid_t gid) {
  Stop();
  return ((int (*)(int, uid_t, gid_t))Next("fchown"))(fd, uid, gid);
}

int close(int fd) {
  Stop();
  return ((int (*)(int))Next("close"))(fd);
}

static int Open(const char* name, const char* path, int flags, mode_t mode) {
  Stop();
  return ((int (*)(const char*, int, ...))Next(name))(path, flags, mode);
}

int open(const char* path, int flags, ...) {
  va_list list;
  va_start(list, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(list, int) : 0;
  va_end(list);
  return Open("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list list;
  va_start(list, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(list, int) : 0;
  va_end(list);
  return Open("open64", path, flags, mode);
}

/* A write stopped at may get half its bytes out first. */
static size_t Allowed(size_t count) {
  return Due() ? (Half() && count > 1 ? count / 2 : 0) : count;
}

ssize_t write(int fd, const void* data, size_t count) {
  ssize_t (*next)(int, const void*, size_t) = (ssize_t(*)(int, const void*, size_t))Next("write");
  const size_t allowed = Allowed(count);
  if (allowed == count) return next(fd, data, count);
  if (allowed > 0) next(fd, data, allowed);
  Die();
  return -1;
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t at) {
  ssize_t (*next)(int, const void*, size_t, off_t) =
      (ssize_t(*)(int, const void*, size_t, off_t))Next("pwrite");
  const size_t allowed = Allowed(count);
  if (allowed == count) return next(fd, data, count, at);
  if (allowed > 0) next(fd, data, allowed, at);
  Die();
  return -1;
}

ssize_t pwrite64(int fd, const void* data, size_t count, off64_t at) {
  ssize_t (*next)(int, const void*, size_t, off64_t) =
      (ssize_t(*)(int, const void*, size_t, off64_t))Next("pwrite64");
  const size_t allowed = Allowed(count);
  if (allowed == count) return next(fd, data, count, at);
  if (allowed > 0) next(fd, data, allowed, at);
  Die();
  return -1;
}
