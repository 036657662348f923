// Runs the simulator as a process and talks to it as Tessaloom would: a
// listener on 0.0.0.0:8887 and a sender bound to 0.0.0.0:8886 connected to the
// gateway at 127.0.0.2:8886.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/message.h"

// Handed to posix_spawn so that the simulator inherits the environment of the test.
extern char** environ;

namespace tessaloom::gatewaysim {
namespace {

using namespace tessaloom::link;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kGatewayAddress = "127.0.0.2";

sockaddr_in Ipv4(const char* address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

int BoundUdp(const char* address, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1;
  const sockaddr_in a = Ipv4(address, port);
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

struct Datagram {
  std::string text;
  std::string source;  // "a.b.c.d:port"
};

// Starts a fresh simulator for each test and gathers what it sends and prints. There is no reader
// thread: received_ and printed_ grow only inside Wait, so a test must go through CollectUntil or
// ExitStatus to see anything new. SetUp's assertions can stop it halfway and TearDown still runs,
// which is why the descriptors and pid_ start at -1.
class GatewaySimSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both sockets exist before the process starts, so its first datagrams already find a
    // listener.
    listener_ = BoundUdp("0.0.0.0", kListenPort);
    sender_ = BoundUdp("0.0.0.0", kGatewayPort);
    ASSERT_GE(listener_, 0) << "port 8887: " << std::strerror(errno);
    ASSERT_GE(sender_, 0) << "port 8886: " << std::strerror(errno);
    const sockaddr_in gateway = Ipv4(kGatewayAddress, kGatewayPort);
    // Connecting a UDP socket sends nothing; it fixes the destination so that Send can use plain
    // send.
    ASSERT_EQ(::connect(sender_, reinterpret_cast<const sockaddr*>(&gateway), sizeof gateway), 0);

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in this order: the pipe first becomes its standard output, then
    // both original ends are closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    // The checks rely on these values: five clients give five grid rows, and an interval of 60
    // seconds keeps periodic traffic out of the short waits. The strings must outlive the spawn
    // call, since argv only points into them.
    std::vector<std::string> args = {
        GATEWAY_SIM_PATH, "--address", kGatewayAddress, "--peer", "127.0.0.1", "--seed", "7",
        "--clients",      "5",         "--rate",        "60"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, GATEWAY_SIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    output_fd_ = out[0];
    // posix_spawn returns its error number, so rc is printed and not errno. The assertion waits
    // until the pipe's read end is stored, so that TearDown can close it.
    ASSERT_EQ(rc, 0) << std::strerror(rc);

    // It prints this line once its socket is bound.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (printed_.find("-- listening on") == std::string::npos && Clock::now() < deadline) {
      Wait(milliseconds(100));
    }
    ASSERT_NE(printed_.find("-- listening on 127.0.0.2:8886"), std::string::npos) << printed_;
  }

  void TearDown() override {
    // The test for a positive pid matters: kill with -1 would signal every process the user may
    // signal. After SIGKILL, waitpid removes the zombie and makes sure the port is free for the
    // next test.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {listener_, sender_, output_fd_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  void Send(std::string_view text) {
    ASSERT_EQ(::send(sender_, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()))
        << std::strerror(errno);
  }

  // Waits up to `timeout` for datagrams or output, taking whatever arrives.
  void Wait(milliseconds timeout) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {output_fd_, POLLIN, 0}};
    // Returns early on a timeout and also when poll fails. Otherwise one call takes at most one
    // datagram and one block of output, and callers loop for more.
    if (::poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return;
    if (fds[0].revents & POLLIN) {
      char buffer[kMaxDatagram];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(listener_, buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr*>(&from), &length);
      // A length of 0 is kept, because an empty datagram is valid in UDP and doesn't mean end of
      // stream.
      if (n >= 0) {
        char address[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
        received_.push_back({std::string(buffer, static_cast<std::size_t>(n)),
                             std::string(address) + ":" + std::to_string(ntohs(from.sin_port))});
      }
    }
    // Once the process has ended, poll may report only POLLHUP. The read then returns the
    // remaining output, or 0, which adds nothing.
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buffer[4096];
      const ssize_t n = ::read(output_fd_, buffer, sizeof buffer);
      if (n > 0) printed_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Collects until `done` holds or `timeout` passes; tells which.
  bool CollectUntil(const std::function<bool()>& done, milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    // The condition is tested before the clock, so whatever arrived in the last Wait still counts.
    // The 50 ms steps let the total run slightly over the timeout.
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      Wait(milliseconds(50));
    }
    return true;
  }

  bool Received(std::string_view text) const {
    return std::any_of(received_.begin(), received_.end(),
                       [text](const Datagram& d) { return d.text == text; });
  }

  // The exit status once the process has ended within `timeout`.
  std::optional<int> ExitStatus(milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The process is reaped and its number may be reused, so TearDown must not signal it any
        // more.
        pid_ = -1;
        if (!WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
      }
      if (Clock::now() >= deadline) return std::nullopt;
      // Used in place of a plain sleep because it keeps emptying the pipe; a process blocked on a
      // full pipe could not exit.
      Wait(milliseconds(20));
    }
  }

  int listener_ = -1;
  int sender_ = -1;
  int output_fd_ = -1;
  pid_t pid_ = -1;
  std::vector<Datagram> received_;
  std::string printed_;
};

TEST_F(GatewaySimSocketTest, AnswersGetAllFromTheGatewayAddressAndShutsDown) {
  // The answer is complete once a state message follows the last setting.
  auto answered = [this] {
    // Searches from the back, so `last` is the newest setting and the range from rbegin to it
    // holds just the messages that came later. A state message from before the settings doesn't
    // count.
    const auto last = std::find_if(received_.rbegin(), received_.rend(), [](const Datagram& d) {
      return d.text.starts_with("#CITYPART:");
    });
    return last != received_.rend() && std::any_of(received_.rbegin(), last, [](const Datagram& d) {
             return d.text == "#CONNECTED:" || d.text == "#DISCONNECTED:";
           });
  };
  // Like a gateway that boots, it logs its FRN client in by itself first; the
  // clock line closes that report.
  ASSERT_TRUE(CollectUntil(
      [this] { return Received("#CONNECTED:") && received_.back().text.starts_with("#LCD4:"); },
      std::chrono::seconds(10)))
      << printed_;
  // Drops the login report so that the checks below look at the answer alone.
  received_.clear();
  // A datagram can get lost, so the request is sent up to three times, and no more once the answer
  // is complete.
  for (int attempt = 0; attempt < 3 && !answered(); ++attempt) {
    Send("#GETALL:");
    CollectUntil(answered, std::chrono::seconds(3));
  }
  ASSERT_TRUE(answered()) << printed_;
  EXPECT_NE(printed_.find("<- #GETALL:\n"), std::string::npos) << printed_;

  for (Key key : kConfigurationOrder) {
    EXPECT_TRUE(std::any_of(received_.begin(), received_.end(), [key](const Datagram& d) {
      return d.text.starts_with(KeyText(key));
    })) << KeyText(key);
  }
  const std::size_t rows = std::count_if(received_.begin(), received_.end(), [](const Datagram& d) {
    // Seven words are the key and the six columns of Station::Record; a '$' inside a field would
    // raise the number.
    return d.text.starts_with("#ADDCGRID:") && SplitWords(d.text).size() == 7;
  });
  EXPECT_EQ(rows, 5u);
  EXPECT_EQ(received_.back().text, "#CONNECTED:");
  // Tessaloom accepts only datagrams from the host it sends to.
  for (const Datagram& d : received_) EXPECT_EQ(d.source, "127.0.0.2:8886") << d.text;

  Send("#SHUTDOWN:");
  EXPECT_TRUE(CollectUntil([this] { return Received("#ENDALL:"); }, std::chrono::seconds(10)));
  EXPECT_EQ(ExitStatus(std::chrono::seconds(10)), 0) << printed_;
}

// The exit status of 0 shows that the process handles SIGTERM itself. Ended by the signal's
// default action, it would give -1 and send no "#ENDALL:".
TEST_F(GatewaySimSocketTest, TerminationSignalEndsCleanlyWithEndAll) {
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_TRUE(CollectUntil([this] { return Received("#ENDALL:"); }, std::chrono::seconds(10)));
  EXPECT_EQ(ExitStatus(std::chrono::seconds(10)), 0) << printed_;
}

}  // namespace
}  // namespace tessaloom::gatewaysim
