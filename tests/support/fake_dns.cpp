/*
 * Runs a small UDP name server on its own thread, which parses each query, records its name, and
 * then replies or keeps it in held_. Calls from the test's thread change the answers, refusals and
 * delays and release held queries themselves; the server thread releases those whose delay has run
 * out. Both threads share the tables under mutex_, which Known and Reply expect to be held
 * already.
 */
#include "tests/support/fake_dns.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace tessaloom::testing {
namespace {

constexpr std::size_t kHeader = 12;
constexpr uint16_t kTypeA = 1;

// The question's name in dotted lower case, and where the question ends.
std::optional<std::pair<std::string, std::size_t>> ParseQuestion(const std::string& packet) {
  // Each label has its length in front: 2 g w 4 t e s t 0 takes 9 bytes and gives "gw.test", with
  // the question ending at 12 + 9 + 4 = 25. A packet that ends before that gives nullopt.
  std::string name;
  std::size_t at = kHeader;
  while (at < packet.size()) {
    const auto length = static_cast<unsigned char>(packet[at++]);
    if (length == 0) {
      if (at + 4 > packet.size()) return std::nullopt;
      return std::pair{name, at + 4};  // type and class follow
    }
    // A label has at most 63 bytes; larger values, compression pointers among them, are rejected
    // rather than followed.
    if (length > 63 || at + length > packet.size()) return std::nullopt;
    if (!name.empty()) name += '.';
    for (std::size_t i = 0; i < length; ++i) {
      // The tables are searched with this lower-case name, so Answer, Refuse and Delay must be
      // given lower-case names to match.
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(packet[at + i])));
    }
    at += length;
  }
  return std::nullopt;
}

// The parent is the front part here, not the domain suffix: "gw.test.lan" is below "gw.test",
// while "gw.tests" is not, as its next character is no dot.
bool Below(const std::string& name, const std::string& parent) {
  return name == parent ||
         (name.size() > parent.size() && name.starts_with(parent) && name[parent.size()] == '.');
}

}  // namespace

FakeDns::FakeDns() {
  for (int last = 1; last <= 32 && fd_ < 0; ++last) {
    const std::string candidate = "127.53.0." + std::to_string(last);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(53);
    inet_pton(AF_INET, candidate.c_str(), &local.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
      fd_ = fd;
      address_ = candidate;
    } else {
      // Read errno before close can change it. Only an address in use is worth trying the next
      // one.
      const bool busy = errno == EADDRINUSE;
      close(fd);
      if (!busy) break;
    }
  }
  if (fd_ < 0)
    throw std::runtime_error(std::string("no port 53 on 127.53.0.x: ") + strerror(errno));
  // Started last, when fd_ is already bound, since Run uses it at once.
  thread_ = std::thread([this] { Run(); });
}

FakeDns::~FakeDns() {
  // Run sees the flag after at most one short poll; the socket is closed only after the join, so
  // the thread never uses a closed descriptor.
  stop_ = true;
  thread_.join();
  close(fd_);
}

void FakeDns::Answer(const std::string& name, const std::string& ipv4) {
  in_addr address{};
  if (inet_pton(AF_INET, ipv4.c_str(), &address) != 1) throw std::invalid_argument(ipv4);
  std::lock_guard lock(mutex_);
  answers_[name] = address.s_addr;
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(held_, [&](const Query& query) {
    // A query still inside its delay stays held and Run answers it when due. One held without a
    // delay has a zero due time, which counts as past.
    if (query.name != name || query.due > now) return false;
    Reply(query);
    return true;
  });
}

void FakeDns::Refuse(const std::string& name) {
  std::lock_guard lock(mutex_);
  refused_.insert(name);
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(held_, [&](const Query& query) {
    if (!Below(query.name, name) || query.due > now) return false;
    Reply(query);
    return true;
  });
}

void FakeDns::Delay(const std::string& name, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delays_[name] = delay;
}

void FakeDns::RefuseHeld() {
  std::lock_guard lock(mutex_);
  for (const Query& query : held_) {
    // A name with no answer stays refused, so a retry does not hang either; a query that was only
    // delayed gets its address early.
    if (!answers_.contains(query.name)) refused_.insert(query.name);
    Reply(query);
  }
  held_.clear();
}

bool FakeDns::Known(const std::string& name) const {
  return answers_.contains(name) ||
         std::any_of(refused_.begin(), refused_.end(),
                     [&](const std::string& r) { return Below(name, r); });
}

std::vector<std::string> FakeDns::Queries() const {
  std::lock_guard lock(mutex_);
  return queries_;
}

void FakeDns::Run() {
  while (!stop_) {
    pollfd ready{fd_, POLLIN, 0};
    // The 5 ms timeout bounds how late a delayed reply goes out when no new query wakes the loop.
    const int polled = poll(&ready, 1, 5);
    {
      std::lock_guard lock(mutex_);
      const auto now = std::chrono::steady_clock::now();
      std::erase_if(held_, [&](const Query& query) {
        // A zero due time marks a query that was never delayed; the call that makes its name known
        // replies to it. A delayed one whose name is still unknown stays held past its due time.
        if (query.due == std::chrono::steady_clock::time_point{} || query.due > now ||
            !Known(query.name)) {
          return false;
        }
        Reply(query);
        return true;
      });
    }
    if (polled != 1) continue;
    char buffer[512];
    Query query{};
    socklen_t size = sizeof query.from;
    ssize_t got = recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&query.from), &size);
    // The cast keeps the comparison signed, so a failed receive (-1) is skipped along with packets
    // too short for a header.
    if (got < static_cast<ssize_t>(kHeader)) continue;
    query.packet.assign(buffer, static_cast<std::size_t>(got));
    auto question = ParseQuestion(query.packet);
    if (!question) continue;
    query.name = question->first;
    query.packet.resize(question->second);  // no additional records in the answer
    std::lock_guard lock(mutex_);
    queries_.push_back(query.name);
    // The delay is looked up first, so it also holds back names that already have an answer.
    if (auto delay = delays_.find(query.name); delay != delays_.end()) {
      query.due = std::chrono::steady_clock::now() + delay->second;
      held_.push_back(std::move(query));
    } else if (Known(query.name)) {
      Reply(query);
    } else {
      held_.push_back(std::move(query));
    }
  }
}

void FakeDns::Reply(const Query& query) {
  std::string reply = query.packet;
  auto it = answers_.find(query.name);
  const std::size_t end = reply.size();
  // The packet was cut after the question, so its last four bytes are type and class: 0 28 0 1
  // reads as type 28, not an A query.
  const uint16_t type = static_cast<uint16_t>((static_cast<unsigned char>(reply[end - 4]) << 8) |
                                              static_cast<unsigned char>(reply[end - 3]));
  const bool answer = it != answers_.end() && type == kTypeA;
  // An answer wins over a refusal. A known name asked for another type gets success with no
  // records, so the resolver does not take the name as nonexistent.
  const bool refused = it == answers_.end();
  // Response, recursion desired as asked, recursion available, NXDOMAIN or none.
  reply[2] = static_cast<char>(0x80 | (reply[2] & 0x01));
  reply[3] = static_cast<char>(0x80 | (refused ? 3 : 0));
  const char counts[] = {0, 1, 0, static_cast<char>(answer ? 1 : 0), 0, 0, 0, 0};
  std::memcpy(&reply[4], counts, sizeof counts);
  if (answer) {
    const char record[] = {'\xc0', 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};  // the name, A, IN, 60 s
    reply.append(record, sizeof record);
    reply.append(reinterpret_cast<const char*>(&it->second), 4);
  }
  sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&query.from),
         sizeof query.from);
}

}  // namespace tessaloom::testing
