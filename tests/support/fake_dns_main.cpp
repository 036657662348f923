// The main of test programs that use FakeDns. Before any thread exists, the
// process takes a mount namespace of its own (which needs root, or a user
// namespace such as `unshare --user --map-root-user`), where resolv.conf names
// only the fake server, host names are looked up in files, then DNS, and the
// hosts file has kHostsName besides its own lines. Where
// that is not possible the tests that need the server skip and say why.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/support/fake_dns.h"

namespace tessaloom::testing {
namespace {

std::unique_ptr<FakeDns>& Server() {
  static std::unique_ptr<FakeDns> server;
  return server;
}

std::string& Missing() {
  static std::string why = "the fake name server was not set up";
  return why;
}

std::string Failed(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Bind-mounts a file holding `content` over `target`; the file itself goes
// again at once, the mount keeps it.
std::string Cover(const std::string& target, const std::string& content) {
  char path[] = "/tmp/tessaloom-dns-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return Failed("mkstemp");
  const bool written =
      write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  close(fd);
  const bool mounted = written && mount(path, target.c_str(), nullptr, MS_BIND, nullptr) == 0;
  std::string why = mounted ? "" : Failed("bind-mount over " + target);
  unlink(path);
  return why;
}

std::string SetUp() {
  if (unshare(CLONE_NEWNS) != 0) return Failed("no mount namespace of our own");
  // Nothing mounted here may reach the namespace we came from.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return Failed("making the mounts private");
  }
  try {
    Server() = std::make_unique<FakeDns>();
  } catch (const std::exception& error) {
    return error.what();
  }
  std::ifstream original("/etc/nsswitch.conf");
  std::ostringstream nsswitch;
  for (std::string line; std::getline(original, line);) {
    if (!line.starts_with("hosts:")) nsswitch << line << '\n';
  }
  nsswitch << "hosts: files dns\n";
  // Long waits and many tries: a held query stays unanswered for minutes.
  std::string why = Cover("/etc/resolv.conf", "nameserver " + Server()->Address() +
                                                  "\noptions timeout:30 attempts:5 ndots:1\n");
  if (why.empty()) why = Cover("/etc/nsswitch.conf", nsswitch.str());
  // A name the hosts file answers, whatever the name server does.
  std::ostringstream hosts;
  if (std::ifstream original_hosts("/etc/hosts"); original_hosts) hosts << original_hosts.rdbuf();
  hosts.clear();
  hosts << "\n" << kHostsName << "\n";
  if (why.empty()) why = Cover("/etc/hosts", hosts.str());
  if (!why.empty()) Server().reset();
  return why;
}

}  // namespace

FakeDns* TestDns() {
  return Server().get();
}

const std::string& FakeDnsMissing() {
  return Missing();
}

}  // namespace tessaloom::testing

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::strncmp(argv[i], "--gtest_list", 12) == 0;
  if (!listing) {
    const std::string why = tessaloom::testing::SetUp();
    if (!why.empty()) tessaloom::testing::Missing() = "no fake name server (" + why + ")";
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
