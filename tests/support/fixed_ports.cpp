// Linked into every test program whose cases bind the fixed ports. Where the
// tests share the machine's loopback (no network namespace of their own), a
// port that another program holds would only show as datagrams that never
// arrive and a timeout much later: such a run fails at once instead, naming
// the port. ctest sets TESSALOOM_FIXED_PORTS_NEEDED for those cases only.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

bool Taken(int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // Without address reuse the wildcard bind fails while any socket on any
  // local address holds the port, whatever options that one set.
  const bool taken = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                     errno == EADDRINUSE;
  close(fd);
  return taken;
}

class FixedPortsFree : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const int port : {8887, 8886}) {
      if (Taken(port)) GTEST_FAIL() << "port " << port << " is in use by another program";
    }
  }
};

[[maybe_unused]] const ::testing::Environment* const kRegistered =
    std::getenv("TESSALOOM_FIXED_PORTS_NEEDED") != nullptr
        ? ::testing::AddGlobalTestEnvironment(new FixedPortsFree)
        : nullptr;

}  // namespace
