// Runs the simulator as a process and talks to it as Tessaloom would: a
// listener on 0.0.0.0:8887 and a sender bound to 0.0.0.0:8886 connected to the
// gateway at 127.0.0.2:8886.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "link/message.h"
#include "tests/support/udp.h"
#include "tools/gateway-sim/log_text.h"

extern char** environ;

namespace tessaloom::gatewaysim {
namespace {

using namespace tessaloom::link;
using testing::HostOrder;
using testing::Received;
using testing::Udp;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kGatewayAddress = "127.0.0.2";

// A scratch folder for the simulator's log and files, removed with them.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/gateway-sim-socket-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Starts the simulator with `args`, standard output and error going to the
// file `log`, as when it runs beside Tessaloom. -1 when it cannot start.
// `file_limit` bytes, when given, is the largest file it may write.
pid_t Spawn(std::vector<std::string> args, const std::string& log, std::size_t file_limit = 0) {
  args.insert(args.begin(), GATEWAY_SIM_PATH);
  // A cross build runs its programs through an emulator, the child too.
  if (const std::string launcher = GATEWAY_SIM_LAUNCHER; !launcher.empty()) {
    args.insert(args.begin(), launcher);
  }
  if (file_limit > 0) {
    args.insert(args.begin(), {"/usr/bin/prlimit", "--fsize=" + std::to_string(file_limit), "--"});
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

std::string ReadFile(const std::string& path) {
  std::ostringstream content;
  content << std::ifstream(path, std::ios::binary).rdbuf();
  return content.str();
}

// The exit status once `pid` has ended within `timeout`, -1 for a signal;
// none (and the process killed) when it is still running then.
std::optional<int> ExitWithin(pid_t pid, milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return std::nullopt;
    }
    ::poll(nullptr, 0, 20);
  }
}

class GatewaySimSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = std::make_unique<Udp>("0.0.0.0", kListenPort);
    sender_ = std::make_unique<Udp>("0.0.0.0", kGatewayPort);
    sender_->Connect(kGatewayAddress, kGatewayPort);

    spawned_at_ = Clock::now();
    std::vector<std::string> args = {"--address", kGatewayAddress, "--peer", "127.0.0.1", "--seed",
                                     "7",         "--clients",     "5",      "--rate",    "60"};
    for (std::string& arg : ExtraArgs()) args.push_back(std::move(arg));
    pid_ = Spawn(args, log_, FileLimit());
    ASSERT_GT(pid_, 0) << std::strerror(errno);

    // It prints this line once its socket is bound.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (Printed().find("-- listening on") == std::string::npos && Clock::now() < deadline) {
      Wait(milliseconds(100));
    }
    ASSERT_NE(Printed().find("-- listening on 127.0.0.2:8886"), std::string::npos) << Printed();
  }

  virtual std::vector<std::string> ExtraArgs() const { return {}; }
  virtual std::size_t FileLimit() const { return 0; }

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void Send(std::string_view text) {
    ASSERT_EQ(::send(sender_->fd(), text.data(), text.size(), 0), static_cast<ssize_t>(text.size()))
        << std::strerror(errno);
  }

  std::string Printed() const { return ReadFile(log_); }

  // Waits up to `timeout` for a datagram and takes it.
  void Wait(milliseconds timeout) {
    if (auto datagram = listener_->Receive(timeout)) received_.push_back(std::move(*datagram));
  }

  // Collects until `done` holds or `timeout` passes; tells which.
  bool CollectUntil(const std::function<bool()>& done, milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      Wait(milliseconds(50));
    }
    return true;
  }

  bool Heard(std::string_view text) const {
    return std::any_of(received_.begin(), received_.end(),
                       [text](const Received& d) { return d.text == text; });
  }

  // The exit status once the process has ended within `timeout`.
  std::optional<int> ExitStatus(milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        if (!WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
      }
      if (Clock::now() >= deadline) return std::nullopt;
      Wait(milliseconds(20));
    }
  }

  // A whole "#GETALL:" answer has arrived: a state message follows the last
  // setting.
  bool Answered() const {
    const auto last = std::find_if(received_.rbegin(), received_.rend(), [](const Received& d) {
      return d.text.starts_with("#CITYPART:");
    });
    return last != received_.rend() && std::any_of(received_.rbegin(), last, [](const Received& d) {
             return d.text == "#CONNECTED:" || d.text == "#DISCONNECTED:";
           });
  }

  // Sends "#GETALL:" after "#GETALL:" as fast as the answers come back;
  // returns how many of `count` were answered before one was not.
  int AnswersTo(int count) {
    int answers = 0;
    for (; answers < count; ++answers) {
      received_.clear();
      Send("#GETALL:");
      if (!CollectUntil([this] { return Answered(); }, std::chrono::seconds(10))) break;
    }
    return answers;
  }

  // Like a gateway that boots, it logs its FRN client in by itself first; the
  // clock line closes that report.
  bool BootReportArrived() {
    return CollectUntil(
        [this] { return Heard("#CONNECTED:") && received_.back().text.starts_with("#LCD4:"); },
        std::chrono::seconds(10));
  }

  ScratchDir dir_;
  std::string log_ = dir_ / "sim.log";
  Clock::time_point spawned_at_;
  std::unique_ptr<Udp> listener_;
  std::unique_ptr<Udp> sender_;
  pid_t pid_ = -1;
  std::vector<Received> received_;
};

TEST_F(GatewaySimSocketTest, AnswersGetAllFromTheGatewayAddressAndShutsDown) {
  ASSERT_TRUE(BootReportArrived()) << Printed();
  received_.clear();
  for (int attempt = 0; attempt < 3 && !Answered(); ++attempt) {
    Send("#GETALL:");
    CollectUntil([this] { return Answered(); }, std::chrono::seconds(3));
  }
  ASSERT_TRUE(Answered()) << Printed();
  EXPECT_NE(Printed().find("<- #GETALL:\n"), std::string::npos) << Printed();

  for (Key key : kConfigurationOrder) {
    EXPECT_TRUE(std::any_of(received_.begin(), received_.end(), [key](const Received& d) {
      return d.text.starts_with(KeyText(key));
    })) << KeyText(key);
  }
  const std::size_t rows = std::count_if(received_.begin(), received_.end(), [](const Received& d) {
    return d.text.starts_with("#ADDCGRID:") && SplitWords(d.text).size() == 7;
  });
  EXPECT_EQ(rows, 5u);
  EXPECT_EQ(received_.back().text, "#CONNECTED:");
  // Tessaloom accepts only datagrams from the host it sends to.
  for (const Received& d : received_) {
    EXPECT_EQ(d.source, HostOrder(kGatewayAddress)) << d.text;
    EXPECT_EQ(d.port, kGatewayPort) << d.text;
  }

  Send("#SHUTDOWN:");
  EXPECT_TRUE(CollectUntil([this] { return Heard("#ENDALL:"); }, std::chrono::seconds(10)));
  EXPECT_EQ(ExitStatus(std::chrono::seconds(10)), 0) << Printed();
}

TEST_F(GatewaySimSocketTest, TerminationSignalEndsCleanlyWithEndAll) {
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_TRUE(CollectUntil([this] { return Heard("#ENDALL:"); }, std::chrono::seconds(10)));
  EXPECT_EQ(ExitStatus(std::chrono::seconds(10)), 0) << Printed();
}

TEST_F(GatewaySimSocketTest, AnotherHostIsIgnoredWhileThePeerIsAnswered) {
  ASSERT_TRUE(BootReportArrived()) << Printed();
  received_.clear();
  // 127.0.0.3 plays a host on the network that is not the peer; answers to it
  // would go to its port 8887, which this socket holds.
  const Udp stranger("127.0.0.3", kListenPort);
  for (std::string_view text : {"#SHUTDOWN:", "#GETALL:"}) {
    ASSERT_TRUE(stranger.SendTo(kGatewayAddress, kGatewayPort, text));
  }
  // The gateway handles datagrams in arrival order, so once the peer has its
  // answer anything it sent the stranger has been sent already.
  Send("#GETALL:");
  ASSERT_TRUE(CollectUntil([this] { return Answered(); }, std::chrono::seconds(10))) << Printed();

  EXPECT_FALSE(stranger.Receive(milliseconds(0))) << "the stranger got an answer";
  // The stranger's "#GETALL:" was not even taken: the peer has one answer.
  EXPECT_EQ(std::count_if(received_.begin(), received_.end(),
                          [](const Received& d) { return d.text.starts_with("#CITYPART:"); }),
            1);
  EXPECT_FALSE(Heard("#ENDALL:"));
  const std::string printed = Printed();
  const std::string note = "-- ignoring 127.0.0.3:8887, not the peer 127.0.0.1";
  ASSERT_NE(printed.find(note), std::string::npos) << printed;
  EXPECT_EQ(printed.find(note, printed.find(note) + 1), std::string::npos) << "noted once";
  EXPECT_EQ(printed.find("<- #SHUTDOWN:"), std::string::npos) << printed;
  for (const Received& d : received_) {
    EXPECT_EQ(d.source, HostOrder(kGatewayAddress)) << d.text;
    EXPECT_EQ(d.port, kGatewayPort) << d.text;
  }
}

TEST_F(GatewaySimSocketTest, LogGrowsByABoundedAmountUnderAFlood) {
  ASSERT_TRUE(BootReportArrived()) << Printed();
  // Long random datagrams, then "#GETALL:" after "#GETALL:" as fast as the
  // answers come back: far more lines than the log takes.
  std::mt19937 random(5);
  std::string noise(kMaxDatagram, '\0');
  for (int i = 0; i < 20; ++i) {
    for (char& c : noise) c = static_cast<char>(random());
    noise[0] = 'x';
    Send(noise);
  }
  EXPECT_EQ(AnswersTo(200), 200) << "the flood left the peer unanswered";
  EXPECT_TRUE(CollectUntil(
      [this] { return Printed().find(" lines left out of the log") != std::string::npos; },
      std::chrono::seconds(10)))
      << "no note of the lines left out";

  const std::string printed = Printed();
  const double seconds = std::chrono::duration<double>(Clock::now() - spawned_at_).count();
  // The longest line: a prefix, every shown byte as "\xNN" and the length.
  const std::size_t longest = 3 + 4 * kLogTextBytes + std::string(" [65535 bytes, cut]").size();
  std::size_t lines = 0;
  std::size_t widest = 0;
  bool cut = false;
  for (std::size_t start = 0; start < printed.size(); ++lines) {
    const std::size_t end = std::min(printed.find('\n', start), printed.size());
    widest = std::max(widest, end - start);
    cut = cut || printed.substr(start, end - start).ends_with(" bytes, cut]");
    start = end + 1;
  }
  EXPECT_LE(widest, longest);
  EXPECT_TRUE(cut) << "no long datagram shown";
  // 200 answers alone are over 6,000 lines.
  EXPECT_LE(lines, kLogBurstLines + kLogLinesPerSecond * seconds + 1) << seconds << " s";
  EXPECT_LE(printed.size(), lines * (longest + 1));
}

class GatewaySimLogLimitTest : public GatewaySimSocketTest {
 protected:
  std::vector<std::string> ExtraArgs() const override { return {"--log-limit", "16K"}; }
};

TEST_F(GatewaySimLogLimitTest, LogStopsAtItsSizeWithANoteAndTheGatewayGoesOn) {
  ASSERT_TRUE(BootReportArrived()) << Printed();
  // Each answer logs some 2 KB, within the rate budget's burst.
  EXPECT_EQ(AnswersTo(20), 20) << "the peer went unanswered";
  const std::string printed = Printed();
  EXPECT_LE(printed.size(), 16384u);
  EXPECT_TRUE(printed.ends_with(" bytes (--log-limit): nothing more is logged\n")) << printed;
  EXPECT_EQ(printed.find("-- the log reached"), printed.rfind("-- the log reached"));
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_TRUE(CollectUntil([this] { return Heard("#ENDALL:"); }, std::chrono::seconds(10)));
  EXPECT_EQ(ExitStatus(std::chrono::seconds(10)), 0);
  EXPECT_EQ(Printed(), printed) << "logged past the note";
}

class GatewaySimFileLimitTest : public GatewaySimSocketTest {
 protected:
  std::size_t FileLimit() const override { return 4096; }
};

// Standard output sent to a file on a full or limited disk: the log stops,
// the gateway goes on.
TEST_F(GatewaySimFileLimitTest, ALogFileAtItsSizeLimitLeavesTheGatewayRunning) {
  ASSERT_TRUE(BootReportArrived()) << Printed();
  EXPECT_EQ(AnswersTo(10), 10) << "the peer went unanswered";
  EXPECT_LE(Printed().size(), 4096u);
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_TRUE(CollectUntil([this] { return Heard("#ENDALL:"); }, std::chrono::seconds(10)));
  EXPECT_EQ(ExitStatus(std::chrono::seconds(10)), 0);
}

TEST(GatewaySimStartUp, RefusesAStatePathThatIsNotARegularFile) {
  ScratchDir dir;
  const std::string fifo = dir / "gw.state";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const std::string log = dir / "sim.log";
  const pid_t pid = Spawn({"--address", kGatewayAddress, "--state", fifo}, log);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ExitWithin(pid, std::chrono::seconds(10)), 1) << "still running: waits on the FIFO";
  EXPECT_NE(ReadFile(log).find(fifo + " is not a regular file"), std::string::npos)
      << ReadFile(log);
}

}  // namespace
}  // namespace tessaloom::gatewaysim
