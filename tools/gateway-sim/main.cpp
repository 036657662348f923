// tessaloom-gateway-sim: a reference peer that plays the radio gateway.
//
// On one Linux host the gateway plays 127.0.0.1 by default, the host a
// Tessaloom without settings talks to, or another 127.x.y.z. Tessaloom sends
// from a socket bound to 0.0.0.0:8886 with SO_REUSEADDR and connected to the
// gateway host; towards 127.0.0.1 (or any other address of the host) that
// socket would be connected to its own address and port and get its own
// datagrams back, so Tessaloom falls back to a port the system chooses. Towards
// 127.0.0.2 Tessaloom's datagrams leave from 127.0.0.1:8886 and reach a socket
// bound to 127.0.0.2:8886. That socket must be bound to 127.0.0.2 itself
// (not 0.0.0.0) so that the replies leave from 127.0.0.2, the only source
// Tessaloom accepts, and needs SO_REUSEADDR because 0.0.0.0:8886 is bound too.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iostream>
#include <random>
#include <span>
#include <string>
#include <unordered_map>

#include "link/message.h"
#include "tools/gateway-sim/gateway_model.h"
#include "tools/gateway-sim/log_text.h"
#include "tools/gateway-sim/options.h"

namespace tessaloom::gatewaysim {
namespace {

constexpr std::string_view kProgram = "tessaloom-gateway-sim";

int g_signal_pipe[2] = {-1, -1};

void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

LogBudget& Budget() {
  static LogBudget budget(kLogBurstLines, kLogLinesPerSecond, Clock::now());
  return budget;
}

LogSize g_log_size{kDefaultLogLimit};

// Every line goes through the size bound, so a long flood cannot fill the disk.
void Print(std::string line) {
  const std::string admitted = g_log_size.Admit(std::move(line));
  if (!admitted.empty()) std::cout << admitted << std::flush;
}

void NoteLeftOut(std::size_t count) {
  if (count == 0) return;
  Print("-- " + std::to_string(count) + " lines left out of the log (more than " +
        std::to_string(kLogLinesPerSecond) + " a second)\n");
}

// And through the budget, so a flood cannot make it grow fast.
void Log(std::string_view prefix, std::string_view text) {
  const Clock::time_point now = Clock::now();
  NoteLeftOut(Budget().TakeLeftOut(now));
  if (Budget().Take(now)) Print(std::string(prefix).append(text).append("\n"));
}

void Fail(std::string_view message) {
  std::cerr << kProgram << ": " << message << '\n';
}

std::optional<sockaddr_in> Resolve(const std::string& host, unsigned short port,
                                   std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
    error = "cannot resolve " + host + ": " + ::gai_strerror(rc);
    return std::nullopt;
  }
  sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  ::freeaddrinfo(found);
  address.sin_port = htons(port);
  return address;
}

std::string HostText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

std::string AddressText(const sockaddr_in& address) {
  return HostText(address) + ":" + std::to_string(ntohs(address.sin_port));
}

Now Stamp() {
  Now now{Clock::now()};
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  now.time_of_day = std::chrono::seconds(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
  return now;
}

int PollTimeout(std::optional<Clock::time_point> deadline, std::optional<Clock::time_point> other) {
  if (!deadline || (other && *other < *deadline)) deadline = other;
  if (!deadline) return -1;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(wait.count(), 0, INT_MAX));
}

// Remembers when each host other than the peer was last named in the log, so
// one that keeps sending is named once a minute. The log budget bounds the
// notes of many hosts; forgetting all at once bounds the memory.
class ForeignHosts {
 public:
  bool ShouldNote(in_addr_t address, Clock::time_point now) {
    if (noted_.size() >= kRemembered && !noted_.contains(address)) noted_.clear();
    const auto [it, fresh] = noted_.try_emplace(address, now);
    if (!fresh && now - it->second < std::chrono::minutes(1)) return false;
    it->second = now;
    return true;
  }

 private:
  static constexpr std::size_t kRemembered = 1024;
  std::unordered_map<in_addr_t, Clock::time_point> noted_;
};

class Simulator {
 public:
  Simulator(const Options& options, int fd, sockaddr_in peer, ModelOptions model_options)
      : options_(options), fd_(fd), peer_(peer), model_(std::move(model_options), Stamp()) {}

  int Run() {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
      const int timeout = PollTimeout(model_.NextDeadline(), Budget().LeftOutDue());
      if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
        Fail(std::string("poll: ") + std::strerror(errno));
        return 1;
      }
      if (fds[1].revents & POLLIN) {
        Log("-- ", "signal received, ending");
        Emit(model_.Stop());
        return 0;
      }
      if (fds[0].revents & POLLIN) ReceiveAll();
      if (model_.Finished()) return 0;
      Emit(model_.Advance(Stamp()));
      NoteLeftOut(Budget().TakeLeftOut(Clock::now()));
    }
  }

 private:
  void ReceiveAll() {
    static char buffer[65536];
    // A bounded batch, so that a flood still leaves turns for signals and
    // live traffic.
    for (int i = 0; i < 64 && !model_.Finished(); ++i) {
      sockaddr_in source{};
      socklen_t length = sizeof source;
      const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&source), &length);
      if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          Log("-- receive failed: ", std::strerror(errno));
        }
        return;
      }
      // Only the peer is answered: anyone could send a "#GETALL:" from
      // elsewhere and be handed the settings, the password among them.
      if (source.sin_addr.s_addr != peer_.sin_addr.s_addr) {
        if (foreign_.ShouldNote(source.sin_addr.s_addr, Clock::now())) {
          Log("-- ignoring ",
              AddressText(source) + ", not the peer " + HostText(peer_) + " (see --peer)");
        }
        continue;
      }
      const std::string_view text(buffer, static_cast<std::size_t>(n));
      Log("<- ", MessageForLog(text));
      Emit(model_.Receive(text, Stamp()));
    }
  }

  void Emit(const Output& out) {
    for (const std::string& note : out.notes) Log("-- ", TextForLog(note));
    for (const std::string& message : out.messages) {
      const ssize_t sent = ::sendto(fd_, message.data(), message.size(), 0,
                                    reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_);
      if (sent < 0) {
        Log("-- send failed: ", std::string(std::strerror(errno)) + ": " + MessageForLog(message));
      } else if (!options_.quiet) {
        Log("-> ", MessageForLog(message));
      }
    }
    if (out.committed && !options_.state_file.empty()) {
      std::string error;
      if (SaveSettings(options_.state_file, model_.Committed(), error)) {
        Log("-- settings saved to ", TextForLog(options_.state_file));
      } else {
        Log("-- ", TextForLog(error));
      }
    }
  }

  const Options& options_;
  int fd_;
  const sockaddr_in peer_;
  GatewayModel model_;
  ForeignHosts foreign_;
};

int Main(int argc, char** argv) {
  const ParsedOptions parsed =
      ParseOptions(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
  if (!parsed.options) {
    Fail(parsed.error + "\nTry '" + std::string(kProgram) + " --help'.");
    return 2;
  }
  const Options& options = *parsed.options;
  if (options.help) {
    std::cout << UsageText();
    return 0;
  }
  g_log_size = LogSize(options.log_limit);

  std::string error;
  const std::optional<sockaddr_in> local = Resolve(options.address, link::kGatewayPort, error);
  const std::optional<sockaddr_in> peer =
      local ? Resolve(options.peer, link::kListenPort, error) : std::nullopt;
  if (!local || !peer) {
    Fail(error);
    return 1;
  }

  ModelOptions model_options;
  model_options.seed = options.seed ? *options.seed : std::random_device{}();
  model_options.clients = options.clients;
  model_options.rate = options.rate;
  if (!options.state_file.empty()) {
    std::optional<Settings> settings = LoadSettings(options.state_file, DefaultSettings(), error);
    if (!settings) {
      Fail(error);
      return 1;
    }
    model_options.settings = *settings;
  }

  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1;
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    Fail(std::string("socket: ") + std::strerror(errno));
    return 1;
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*local), sizeof *local) != 0) {
    const int bind_errno = errno;
    std::string message = "cannot bind " + AddressText(*local) + ": " + std::strerror(bind_errno);
    if (bind_errno == EADDRINUSE) message += " (another program holds it without SO_REUSEADDR)";
    if (bind_errno == EADDRNOTAVAIL) message += " (not an address of this host)";
    Fail(message);
    return 1;
  }

  if (::pipe(g_signal_pipe) != 0 || ::fcntl(g_signal_pipe[1], F_SETFL, O_NONBLOCK) != 0) {
    Fail(std::string("pipe: ") + std::strerror(errno));
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // A log on a full or size-limited disk fails its writes; it must not end the gateway.
  ::signal(SIGXFSZ, SIG_IGN);

  Log("-- listening on ", AddressText(*local) + ", answering only " + AddressText(*peer) +
                              ", seed " + std::to_string(model_options.seed) + ", " +
                              std::to_string(options.clients) + " clients");
  Simulator simulator(options, fd, *peer, std::move(model_options));
  const int status = simulator.Run();
  NoteLeftOut(Budget().LeftOut());
  ::close(fd);
  return status;
}

}  // namespace
}  // namespace tessaloom::gatewaysim

int main(int argc, char** argv) {
  return tessaloom::gatewaysim::Main(argc, argv);
}
