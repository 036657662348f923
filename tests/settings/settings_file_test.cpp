#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "settings/inifile.h"
#include "settings/settings_file.h"
#include "tests/support/ini_oracle.h"

namespace tessaloom::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::literals;

const std::string kOpenError = "Unable to open file \"tessaloom.ini\"";
const std::string kCreateError = "Unable to create file \"tessaloom.ini\"";

std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteBytes(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good());
}

std::set<std::string> Entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}

mode_t ModeOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// base/ holds a probe file nobody may read and work/, where the settings live.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tessaloom-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    work_ = base_ / "work";
    fs::create_directory(work_);
    file_ = work_ / "tessaloom.ini";
    ASSERT_EQ(::chmod(base_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(work_.c_str(), 0755), 0);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  fs::path base_, work_, file_;
};

constexpr char kFromScratch[] =
    "[GENERAL]\nFRNCIP=10.0.0.7\n\n[POSITION]\nTOP=100\nLEFT=-20\nLCDTOP=186\nLCDLEFT=386\n";

TEST_F(SettingsFileTest, MissingFileGivesDefaultsAndCreatesNothing) {
  EXPECT_EQ(LoadStoredSettings(file_), StoredSettings{});
  EXPECT_TRUE(Entries(work_).empty());
}

TEST_F(SettingsFileTest, OnlyHostGivesDefaultPositions) {
  WriteBytes(file_, "[GENERAL]\nFRNCIP=10.0.0.7\n");
  const StoredSettings want{"10.0.0.7", 10, 10, 10, 10};
  EXPECT_EQ(LoadStoredSettings(file_), want);
}

TEST_F(SettingsFileTest, SaveFromScratchThenLoad) {
  const StoredSettings s{"10.0.0.7", 100, -20, 186, 386};
  SaveStoredSettings(s, file_);
  EXPECT_EQ(ReadBytes(file_), kFromScratch);
  EXPECT_EQ(LoadStoredSettings(file_), s);
  EXPECT_EQ(Entries(work_), std::set<std::string>{"tessaloom.ini"});
}

TEST_F(SettingsFileTest, SaveKeepsOtherContent) {
  WriteBytes(file_, "\xEF\xBB\xBF; mine\r\n[FOREIGN]\r\nA=1\r\n[GENERAL]\r\nFRNCIP=x\r\nB=2\r\n");
  SaveStoredSettings({"h", 1, 2, 3, 4}, file_);
  EXPECT_EQ(ReadBytes(file_),
            "\xEF\xBB\xBF; mine\n[FOREIGN]\nA=1\n\n[GENERAL]\nFRNCIP=h\nB=2\n\n"
            "[POSITION]\nTOP=1\nLEFT=2\nLCDTOP=3\nLCDLEFT=4\n");
}

TEST_F(SettingsFileTest, PermissionBitsAndSymlinks) {
  const mode_t saved = ::umask(027);
  SaveStoredSettings({}, file_);
  EXPECT_EQ(ModeOf(file_), 0640u);  // a normal create, not a private temp file
  ::umask(saved);

  ASSERT_EQ(::chmod(file_.c_str(), 0604), 0);
  SaveStoredSettings({"again", 1, 1, 1, 1}, file_);
  EXPECT_EQ(ModeOf(file_), 0604u);

  // A symlinked settings file stays a link; its target gets the new content.
  fs::create_directory(work_ / "real");
  const fs::path link = work_ / "link.ini";
  fs::create_symlink("real/target.ini", link);
  WriteBytes(work_ / "real" / "target.ini", "[FOREIGN]\nA=1\n");
  SaveStoredSettings({"linked", 1, 1, 1, 1}, link);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(LoadStoredSettings(work_ / "real" / "target.ini").frnip, "linked");
  EXPECT_EQ(IniFile::Parse(ReadBytes(link)).ReadString("FOREIGN", "A"), "1");
}

TEST_F(SettingsFileTest, NonRegularFileFailsLoadAndSave) {
  const auto check = [&](const char* what) {
    SCOPED_TRACE(what);
    try {
      LoadStoredSettings(file_);
      ADD_FAILURE() << "load did not throw";
    } catch (const SettingsError& e) {
      EXPECT_EQ(e.what(), "Unable to open file \"" + file_.string() + "\"");
    }
    try {
      SaveStoredSettings({}, file_);
      ADD_FAILURE() << "save did not throw";
    } catch (const SettingsError& e) {
      EXPECT_EQ(e.what(), "Unable to create file \"" + file_.string() + "\"");
    }
  };
  fs::create_directory(file_);
  check("directory");
  EXPECT_TRUE(fs::is_directory(file_));
  fs::remove(file_);
  ASSERT_EQ(::mkfifo(file_.c_str(), 0644), 0);
  check("fifo");  // must not block waiting for a writer
  EXPECT_TRUE(fs::is_fifo(file_));
  fs::remove(file_);
  EXPECT_TRUE(Entries(work_).empty());
}

struct ChildOutcome {
  bool skipped = false;
  std::string report;
};

// Runs `body` in a child inside `dir`, after `prepare` (which returns false
// when the case cannot be set up here), and reports through a pipe.
ChildOutcome RunInChild(const fs::path& dir, const std::function<bool()>& prepare,
                        const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {false, "pipe failed"};
  const pid_t pid = ::fork();
  if (pid < 0) return {false, "fork failed"};
  if (pid == 0) {
    ::close(fds[0]);
    if (!prepare()) ::_exit(77);
    if (::chdir(dir.c_str()) != 0) ::_exit(3);
    std::string report;
    try {
      report = body();
    } catch (const SettingsError& e) {
      report = std::string("SettingsError: ") + e.what();
    } catch (...) {
      report = "other exception";
    }
    const bool ok =
        ::write(fds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    ::_exit(ok ? 0 : 4);
  }
  ::close(fds[1]);
  std::string report;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return {true, {}};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {false, "child failed"};
  return {false, report};
}

// Without capabilities even root, and root inside a user namespace, is held
// to the permission bits of its own files.
ChildOutcome RunWithoutPrivilege(const fs::path& dir, const fs::path& probe,
                                 const std::function<std::string()>& body) {
  const auto drop = [&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capset, &header, none) != 0) return false;
    // Still able to read a mode-000 file: permissions are not enforced here.
    const int p = ::open(probe.c_str(), O_RDONLY);
    if (p >= 0) ::close(p);
    return p < 0;
  };
  return RunInChild(dir, drop, body);
}

TEST_F(SettingsFileTest, FailedWriteRemovesTemporaryFile) {
  const std::string old = "[GENERAL]\nFRNCIP=old\n";
  WriteBytes(file_, old);
  // The temporary file is created, then writing it hits the size limit.
  const auto limit = [] {
    const struct rlimit small = {4096, 4096};
    return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  };
  const ChildOutcome out = RunInChild(work_, limit, [] {
    SaveStoredSettings({std::string(65536, 'h'), 1, 2, 3, 4});
    return std::string("saved");
  });
  if (out.skipped) GTEST_SKIP() << "cannot limit the file size";
  EXPECT_EQ(out.report, "SettingsError: " + kCreateError);
  EXPECT_EQ(ReadBytes(file_), old);
  EXPECT_EQ(Entries(work_), std::set<std::string>{"tessaloom.ini"});
}

// Modes deny access to the owner too, so the cases bite for whoever runs the
// tests once the child has no capabilities left.
class SettingsPermissionTest : public SettingsFileTest {
 protected:
  void SetUp() override {
    SettingsFileTest::SetUp();
    probe_ = base_ / "probe";
    WriteBytes(probe_, "x");
    ASSERT_EQ(::chmod(probe_.c_str(), 0), 0);
  }
  fs::path probe_;
};

TEST_F(SettingsPermissionTest, UnreadableFileFailsLoad) {
  WriteBytes(file_, "[GENERAL]\nFRNCIP=secret\n");
  ASSERT_EQ(::chmod(file_.c_str(), 0), 0);
  const ChildOutcome out = RunWithoutPrivilege(work_, probe_, [] {
    const StoredSettings s = LoadStoredSettings();
    return "loaded " + s.frnip;
  });
  if (out.skipped) GTEST_SKIP() << "cannot run with permission checks";
  EXPECT_EQ(out.report, "SettingsError: " + kOpenError);
}

TEST_F(SettingsPermissionTest, SaveFailureLeavesOldFile) {
  const std::string old = "; keep\n[GENERAL]\nFRNCIP=old\n";
  const auto save = [] {
    SaveStoredSettings({"new", 1, 2, 3, 4});
    return std::string("saved");
  };
  struct Setup {
    const char* name;
    mode_t dir_mode;
    bool file_exists;
    mode_t file_mode;
  };
  const Setup setups[] = {
      // The directory would allow the rename; the file itself says no.
      {"read-only file in writable directory", 0777, true, 0444},
      {"write-only file in writable directory", 0777, true, 0222},
      {"no file in read-only directory", 0555, false, 0},
  };
  for (const Setup& s : setups) {
    SCOPED_TRACE(s.name);
    ASSERT_EQ(::chmod(work_.c_str(), 0755), 0);
    fs::remove(file_);
    if (s.file_exists) {
      WriteBytes(file_, old);
      ASSERT_EQ(::chmod(file_.c_str(), s.file_mode), 0);
    }
    ASSERT_EQ(::chmod(work_.c_str(), s.dir_mode), 0);
    const ChildOutcome out = RunWithoutPrivilege(work_, probe_, save);
    if (out.skipped) GTEST_SKIP() << "cannot run with permission checks";
    EXPECT_EQ(out.report, "SettingsError: " + kCreateError);
    if (s.file_exists) {
      EXPECT_EQ(ModeOf(file_), s.file_mode);
      // Readable again, so the check also runs where the owner is bound by the bits.
      ASSERT_EQ(::chmod(file_.c_str(), 0644), 0);
      EXPECT_EQ(ReadBytes(file_), old);
      EXPECT_EQ(Entries(work_), std::set<std::string>{"tessaloom.ini"});
    } else {
      EXPECT_TRUE(Entries(work_).empty());
    }
  }
  // The same child saves fine once file and directory let it.
  ASSERT_EQ(::chmod(work_.c_str(), 0777), 0);
  WriteBytes(file_, old);
  ASSERT_EQ(::chmod(file_.c_str(), 0666), 0);
  EXPECT_EQ(RunWithoutPrivilege(work_, probe_, save).report, "saved");
  EXPECT_EQ(ReadBytes(file_),
            "; keep\n[GENERAL]\nFRNCIP=new\n\n[POSITION]\nTOP=1\nLEFT=2\nLCDTOP=3\nLCDLEFT=4\n");
  EXPECT_EQ(ModeOf(file_), 0666u);
  EXPECT_EQ(Entries(work_), std::set<std::string>{"tessaloom.ini"});
}

// Sets the time of last change an hour back, without following a symlink.
void Backdate(const fs::path& p) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

StoredSettings Version(int i) {
  return {"host-" + std::to_string(i), i, -i, i * 7, i + 1};
}

TEST_F(SettingsFileTest, KilledSaveLeavesACompleteFile) {
  // A large foreign section widens the window in which a save is half done.
  std::string base = "; big\n[BIG]\n";
  for (int i = 0; i < 4000; ++i) {
    base += 'K';
    base += std::to_string(i);
    base += '=';
    base.append(120, 'v');
    base += '\n';
  }
  std::map<int, std::string> cache;
  const auto expected = [&](int i) -> const std::string& {
    auto [it, fresh] = cache.try_emplace(i);
    if (fresh) {
      IniFile ini = IniFile::Parse(base);
      SettingsToIni(Version(i), ini);
      it->second = ini.Serialize();
    }
    return it->second;
  };
  // Empty when `now` is exactly what some save wrote.
  const auto whole = [&](const std::string& now) -> std::string {
    const std::string host = IniFile::Parse(now).ReadString("GENERAL", "FRNCIP", "");
    if (host.rfind("host-", 0) != 0) return "no host in " + std::to_string(now.size()) + " bytes";
    if (now != expected(std::atoi(host.c_str() + 5))) return "partial or mixed content";
    return {};
  };
  WriteBytes(file_, expected(-1));

  int killed = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      for (int i = 0; i < 300; ++i) {
        try {
          SaveStoredSettings(Version(round * 1000 + i), file_);
        } catch (...) {
          ::_exit(2);
        }
        if (::write(fds[1], "x", 1) != 1) ::_exit(3);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    // Readers during the saves must see whole files too; the kill then lands
    // after a different number of saves each round.
    std::string seen;
    long saves = 0;
    for (int look = 0; look < 500 && seen.empty() && saves < 2 + round * 3; ++look) {
      seen = whole(ReadBytes(file_));
      char buf[64];
      ssize_t n;
      while ((n = ::read(fds[0], buf, sizeof buf)) > 0) saves += n;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    ASSERT_EQ(seen, "") << "while saving";
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++killed;
    ASSERT_EQ(whole(ReadBytes(file_)), "") << "after the kill";
  }
  EXPECT_GT(killed, 0);

  // Whatever temporary files the kills left, a save once they are old enough
  // to belong to no running save clears them.
  for (const std::string& name : Entries(work_)) Backdate(work_ / name);
  SaveStoredSettings(Version(1), file_);
  EXPECT_EQ(Entries(work_), std::set<std::string>{"tessaloom.ini"});
}

std::string RandomBlob(std::mt19937& rng) {
  static constexpr std::string_view kPieces[] = {
      "[GENERAL]", "[POSITION]", "FRNCIP=", "TOP=", "LEFT=", "LCDTOP=", "LCDLEFT=",
      "=",         "[",          "]",       ";",    "\n",    "\r",      "\r\n",
      "\0"sv,      " ",          "$",       "0x",   "-",     "12",      "\xEF\xBB\xBF"};
  std::string blob;
  const int parts = std::uniform_int_distribution<int>(0, 200)(rng);
  for (int i = 0; i < parts; ++i) {
    if (rng() % 2) {
      blob += kPieces[rng() % std::size(kPieces)];
    } else {
      blob += static_cast<char>(rng() & 0xFF);
    }
  }
  return blob;
}

TEST_F(SettingsFileTest, RandomBytesNeverBreakReadOrWrite) {
  std::mt19937 rng(20240601);
  for (int i = 0; i < 2000; ++i) {
    const std::string blob = RandomBlob(rng);
    ASSERT_EQ(CheckIniRoundTrip(blob), "") << "blob " << i;
    if (i % 20 == 0) {
      // The file path reads every byte, NULs and all, exactly as Parse does.
      WriteBytes(file_, blob);
      ASSERT_EQ(LoadStoredSettings(file_), SettingsFromIni(IniFile::Parse(blob))) << "blob " << i;
      ASSERT_NO_THROW(SaveStoredSettings(Version(i), file_));
      ASSERT_EQ(LoadStoredSettings(file_), Version(i)) << "blob " << i;
    }
  }
}

TEST_F(SettingsFileTest, MegabyteLines) {
  const std::string host(1 << 20, 'a');
  WriteBytes(file_, "[GENERAL]\nFRNCIP=" + host + "\n[POSITION]\nTOP=" + std::string(1 << 20, '1') +
                        "\nLEFT=5\n" + std::string(1 << 20, '\x01') +
                        "x=" + std::string(1 << 20, '\xff') + "\nLCDTOP=3");
  const StoredSettings want{host, 10, 5, 3, 10};
  EXPECT_EQ(LoadStoredSettings(file_), want);
  SaveStoredSettings({host + "b", 1, 2, 3, 4}, file_);
  const StoredSettings after{host + "b", 1, 2, 3, 4};
  EXPECT_EQ(LoadStoredSettings(file_), after);
}

TEST_F(SettingsFileTest, EmbeddedNul) {
  WriteBytes(file_,
             "[GENERAL]\nFRNCIP=10.0\0.0.7\n[POSITION]\nTOP=1\0002\nLEFT=\0\nLCDTOP=\0 5\0\n"
             "[GEN\0ERAL]\nFRNCIP=other\n"s);
  // Inside a value NUL is an ordinary byte; at either end it is trimmed.
  const StoredSettings want{"10.0\0.0.7"s, 10, 10, 5, 10};
  EXPECT_EQ(LoadStoredSettings(file_), want);

  SaveStoredSettings({"a\0b\0"s, 1, 2, 3, 4}, file_);
  const StoredSettings after{"a\0b"s, 1, 2, 3, 4};
  EXPECT_EQ(LoadStoredSettings(file_), after);
  EXPECT_EQ(IniFile::Parse(ReadBytes(file_)).ReadString("GEN\0ERAL"s, "FRNCIP"), "other");
}

TEST_F(SettingsFileTest, SaveRemovesOnlyItsOwnStaleTemporaries) {
  WriteBytes(file_, "[GENERAL]\nFRNCIP=old\n");
  WriteBytes(base_ / "elsewhere", "keep");
  struct Entry {
    const char* name;
    enum { kFile, kSymlink, kDirectory, kLinkedFile } kind;
    bool old;
    bool removed;
  };
  const Entry entries[] = {
      {".tessaloom.ini.tmp-123-0", Entry::kFile, true, true},
      {".tessaloom.ini.tmp-4194304-17", Entry::kFile, true, true},
      {".tessaloom.ini.tmp-123-1", Entry::kFile, false, false},  // a save in progress
      {".tessaloom.ini.tmp-abc", Entry::kFile, true, false},
      {".tessaloom.ini.tmp-1-2-3", Entry::kFile, true, false},
      {".tessaloom.ini.tmp--2", Entry::kFile, true, false},
      {"tessaloom.ini.tmp-1-2", Entry::kFile, true, false},
      {".other.ini.tmp-1-2", Entry::kFile, true, false},
      {".tessaloom.ini.tmp-5-6", Entry::kSymlink, true, false},
      {".tessaloom.ini.tmp-7-8", Entry::kDirectory, true, false},
      // A name of the pattern is no proof: another link makes it someone else's.
      {".tessaloom.ini.tmp-9-10", Entry::kLinkedFile, true, false},
  };
  std::set<std::string> kept{"tessaloom.ini", "linked"};
  for (const Entry& e : entries) {
    const fs::path p = work_ / e.name;
    if (e.kind == Entry::kFile || e.kind == Entry::kLinkedFile) WriteBytes(p, "stale");
    if (e.kind == Entry::kLinkedFile) fs::create_hard_link(p, work_ / "linked");
    if (e.kind == Entry::kSymlink) fs::create_symlink(base_ / "elsewhere", p);
    if (e.kind == Entry::kDirectory) fs::create_directory(p);
    if (e.old) Backdate(p);
    if (!e.removed) kept.insert(e.name);
  }
  SaveStoredSettings({"new", 1, 2, 3, 4}, file_);
  EXPECT_EQ(Entries(work_), kept);
  EXPECT_EQ(ReadBytes(work_ / "linked"), "stale");
  EXPECT_EQ(ReadBytes(base_ / "elsewhere"), "keep");
  EXPECT_EQ(LoadStoredSettings(file_).frnip, "new");
}

TEST_F(SettingsFileTest, SaveLeavesAnotherUsersStaleTemporary) {
  WriteBytes(file_, "[GENERAL]\nFRNCIP=old\n");
  const fs::path theirs = work_ / ".tessaloom.ini.tmp-11-12";
  WriteBytes(theirs, "theirs");
  // Only real root can give a file away; a user namespace maps one id.
  if (::chown(theirs.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot chown to uid 65534";
  Backdate(theirs);
  SaveStoredSettings({"new", 1, 2, 3, 4}, file_);
  EXPECT_EQ(ReadBytes(theirs), "theirs");
}

// The stale temporaries are found with readdir. With 32-bit offsets and inode
// numbers (armhf without large-file support) readdir fails with EOVERFLOW on a
// file system that hands out larger ones, and none would ever be found.
TEST(LargeFileSupportTest, OffsetsAndInodeNumbersHave64Bits) {
  EXPECT_EQ(sizeof(off_t), 8u);
  EXPECT_EQ(sizeof(ino_t), 8u);
}

// A mount namespace of the calling process's own (and a user namespace where
// that is needed to get one), so mounts there stop root too and vanish with
// it. False where none can be had.
bool EnterPrivateMountNamespace() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    const auto put = [](const char* path, const std::string& text) {
      std::ofstream out(path);
      out << text;
      out.close();
      return out.good();
    };
    if (!put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return false;
    }
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Makes the working directory refuse new entries while tessaloom.ini stays
// writable: a read-only bind mount of the directory with the file bind-mounted
// over itself. Runs in the child.
bool MountDirectoryReadOnly(const fs::path& dir, const fs::path& file) {
  if (!EnterPrivateMountNamespace() ||
      ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    return false;
  }
  // The directory must really refuse a new file, or the case proves nothing.
  const fs::path probe = dir / "probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.c_str());
    return false;
  }
  return true;
}

extern "C" char** environ;

// Runs save_tool on `file` with `s`, stopped by SIGKILL at file call `kill_at`
// (none when 0), in a directory that takes no new file when `read_only`.
// Returns the wait status, or -1 when the case cannot be set up here.
int SaveInChild(const fs::path& file, const StoredSettings& s, int kill_at, bool half,
                bool read_only) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (read_only && !MountDirectoryReadOnly(file.parent_path(), file)) ::_exit(77);
    std::vector<std::string> args;
    if (const std::string launcher = SAVE_TOOL_LAUNCHER; !launcher.empty()) {
      args.push_back(launcher);
    }
    for (std::string a :
         {std::string(SAVE_TOOL_PATH), file.string(), s.frnip, std::to_string(s.top),
          std::to_string(s.left), std::to_string(s.lcd_top), std::to_string(s.lcd_left)}) {
      args.push_back(std::move(a));
    }
    ::setenv("LD_PRELOAD", KILL_AT_CALL_PATH, 1);
    ::setenv("TESSALOOM_KILL_AT", std::to_string(kill_at).c_str(), 1);
    ::setenv("TESSALOOM_KILL_HALF", half ? "1" : "0", 1);
    // A sanitizer build's runtime would refuse to come after the preload.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS",
             (std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 77 ? -1 : status;
}

TEST_F(SettingsFileTest, KilledAtAnyFileCallLeavesTheOldOrTheNewFile) {
  const auto content = [](const StoredSettings& s) {
    IniFile ini = IniFile::Parse("; kept\n[GENERAL]\n[POSITION]\n[OTHER]\nKEEP=this\n");
    SettingsToIni(s, ini);
    return ini.Serialize();
  };
  const StoredSettings brief{"old", 1, 2, 3, 4};
  const StoredSettings wordy{std::string(300, 'w'), -5, -6, -7, -8};
  const StoredSettings after{"after", 9, 9, 9, 9};
  struct Case {
    const char* name;
    StoredSettings before, saved;
  };
  const Case cases[] = {{"longer", brief, wordy}, {"shorter", wordy, brief}};
  int ways_run = 0;
  for (bool read_only : {false, true}) {
    bool skipped = false;
    for (const Case& c : cases) {
      for (bool half : {false, true}) {
        SCOPED_TRACE(std::string(read_only ? "in place, " : "beside, ") + c.name +
                     (half ? ", half a write" : ""));
        int kill_at = 1;
        for (; kill_at < 200; ++kill_at) {
          SCOPED_TRACE("killed at call " + std::to_string(kill_at));
          WriteBytes(file_, content(c.before));
          ASSERT_EQ(::chmod(file_.c_str(), 0644), 0);
          const int status = SaveInChild(file_, c.saved, kill_at, half, read_only);
          if (status == -1) break;
          const std::string raw = ReadBytes(file_);
          EXPECT_EQ(raw.find('\0'), std::string::npos) << "NUL bytes";
          const StoredSettings loaded = LoadStoredSettings(file_);
          EXPECT_TRUE(loaded == c.before || loaded == c.saved) << "a mix: " << raw;
          // The next save starts from the whole old or new file, whatever the
          // kill left in it.
          ASSERT_EQ(SaveInChild(file_, after, 0, false, read_only), 0);
          EXPECT_EQ(ReadBytes(file_), content(after));
          if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(loaded, c.saved);
            break;
          }
          ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        }
        if (kill_at == 1) {
          skipped = true;
          break;
        }
        EXPECT_GT(kill_at, 4) << "the save made too few calls to be stopped in";
        EXPECT_LT(kill_at, 200) << "never saved";
      }
      if (skipped) break;
    }
    if (!skipped) ++ways_run;
    for (const std::string& name : Entries(work_)) Backdate(work_ / name);
    SaveStoredSettings(after, file_);
    EXPECT_EQ(Entries(work_), std::set<std::string>{"tessaloom.ini"}) << "leftovers";
  }
  if (ways_run < 2)
    GTEST_SKIP() << "no private read-only mount here; only the folder that takes new files ran";
}

TEST_F(SettingsPermissionTest, WritableFileInReadOnlyDirectoryIsRewrittenInPlace) {
  const std::string old = "; keep\n[GENERAL]\nFRNCIP=old\n";
  const auto expected = [&](const std::string& host) {
    IniFile ini = IniFile::Parse(old);
    SettingsToIni({host, 1, 2, 3, 4}, ini);
    return ini.Serialize();
  };
  // Longer, then shorter (no old tail may remain), then too long for the
  // size limit: that one fails before any byte changes.
  const auto saves = [] {
    std::string log;
    const auto save = [&](const char* name, const std::string& host) {
      try {
        SaveStoredSettings({host, 1, 2, 3, 4});
        log += std::string(name) + " saved " + ReadBytes(kSettingsFileName) + "|";
      } catch (const SettingsError& e) {
        log += std::string(name) + " refused: " + e.what() + "|";
      }
    };
    save("long", std::string(300, 'l'));
    save("short", "short");
    const struct rlimit small = {4096, 4096};
    if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &small) != 0) {
      return std::string("no size limit");
    }
    save("huge", std::string(65536, 'h'));
    return log;
  };
  const std::string want = "long saved " + expected(std::string(300, 'l')) + "|short saved " +
                           expected("short") + "|huge refused: " + kCreateError + "|";

  struct Way {
    const char* name;
    std::function<ChildOutcome()> run;
  };
  const Way ways[] = {
      {"directory mode 0555, without capabilities",
       [&] {
         EXPECT_EQ(::chmod(work_.c_str(), 0555), 0);
         return RunWithoutPrivilege(work_, probe_, saves);
       }},
      {"read-only mount of the directory",
       [&] {
         return RunInChild(
             work_, [&] { return MountDirectoryReadOnly(work_, file_); }, saves);
       }},
  };
  int ran = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    ASSERT_EQ(::chmod(work_.c_str(), 0777), 0);
    WriteBytes(file_, old);
    ASSERT_EQ(::chmod(file_.c_str(), 0666), 0);
    struct stat before;
    ASSERT_EQ(::stat(file_.c_str(), &before), 0);
    const ChildOutcome out = way.run();
    ASSERT_EQ(::chmod(work_.c_str(), 0755), 0);
    if (out.skipped) continue;
    ++ran;
    EXPECT_EQ(out.report, want);
    EXPECT_EQ(ReadBytes(file_), expected("short"));
    struct stat after;
    ASSERT_EQ(::stat(file_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file itself was rewritten";
    EXPECT_EQ(ModeOf(file_), 0666u);
    EXPECT_EQ(Entries(work_), std::set<std::string>{"tessaloom.ini"});
  }
  if (ran == 0) GTEST_SKIP() << "neither permission bits nor a private read-only mount work here";
}

}  // namespace
}  // namespace tessaloom::settings

namespace tessaloom::settings {
namespace {

TEST_F(SettingsFileTest, FullDiskFallsBackToRewritingInPlace) {
  // A small file system of the child's own, filled up after the settings file
  // was written: no room for a second copy, but the file's own block has room.
  const auto full_disk = [&] {
    return EnterPrivateMountNamespace() &&
           ::mount("tessaloom-test", work_.c_str(), "tmpfs", 0, "size=64k,mode=0777") == 0;
  };
  const std::string old = "; keep\n[GENERAL]\nFRNCIP=old\n";
  const ChildOutcome out = RunInChild(work_, full_disk, [&] {
    WriteBytes(kSettingsFileName, old);
    struct stat before;
    if (::stat(kSettingsFileName, &before) != 0) return std::string("no file");
    const int filler = ::open("filler", O_WRONLY | O_CREAT, 0600);
    const std::string block(4096, 'f');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    const int full = errno;
    ::close(filler);
    if (full != ENOSPC) return std::string("the disk never filled");
    std::string report;
    try {
      SaveStoredSettings({"new", 1, 2, 3, 4});
      report = "saved";
    } catch (const SettingsError& e) {
      report = e.what();
    }
    struct stat after;
    ::stat(kSettingsFileName, &after);
    std::set<std::string> names = Entries(".");
    return report + (after.st_ino == before.st_ino ? " in place" : " replaced") + "|" +
           std::to_string(names.size()) + "|" + ReadBytes(kSettingsFileName);
  });
  if (out.skipped) GTEST_SKIP() << "cannot mount a file system of our own here";
  IniFile ini = IniFile::Parse(old);
  SettingsToIni({"new", 1, 2, 3, 4}, ini);
  // tessaloom.ini and the filler, no temporary file.
  EXPECT_EQ(out.report, "saved in place|2|" + ini.Serialize());
}

}  // namespace
}  // namespace tessaloom::settings
