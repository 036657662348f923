/*
 * Each test sends through a UdpSender and reads what arrives on real sockets at loopback
 * addresses. A text for a numeric address or localhost goes out without the loop running; one for
 * another host name waits in the sender until the lookup's answer comes back on the context, which
 * the test has to pump. The sender keeps its connection and local port from one send to the next
 * until the host changes, a send fails or Disconnect() is called, and many checks of ports and of
 * Connected() rest on that.
 */
#include "link/udp_sender.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/fake_dns.h"
#include "tests/support/main_loop.h"
#include "tests/support/udp.h"

namespace tessaloom::link {
namespace {

using namespace std::chrono_literals;
using testing::HostOrder;
using testing::Udp;

// Tests make their own sender as a local, so it starts unconnected and is gone before the resolver
// it refers to.
class SenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::PortIsFree(kGatewayPort)) << "another program uses port " << kGatewayPort;
  }
  testing::PrivateContext context_;  // lookups started from here come back to it
  Resolver resolver_;
};

TEST_F(SenderTest, GetAllGoesOutAsEightBytesFromTheGatewayPort) {
  Udp gateway("127.0.0.2", kGatewayPort);
  UdpSender sender(resolver_);
  sender.Send("127.0.0.2", "#GETALL:");
  auto got = gateway.Receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, "#GETALL:");
  EXPECT_EQ(got->text.size(), 8u);
  EXPECT_EQ(got->port, kGatewayPort);
  EXPECT_EQ(got->source, HostOrder("127.0.0.1"));
  EXPECT_TRUE(sender.Connected());
  EXPECT_EQ(sender.LocalPort(), kGatewayPort);

  // Bytes go out unchanged, an empty text as an empty datagram.
  for (const std::string& text : {std::string(), std::string("#NAME:\0\xff\xc3\xa4", 10)}) {
    // The second text gives its length of 10, six characters and four bytes, since its zero byte
    // would otherwise end it.
    sender.Send("127.0.0.2", text);
    got = gateway.Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, text);
  }
}

TEST_F(SenderTest, ChangedHostGetsTheNextDatagram) {
  Udp first("127.0.0.2", kGatewayPort);
  Udp second("127.0.0.3", kGatewayPort);
  UdpSender sender(resolver_);
  sender.Send("127.0.0.2", "#LOGIN:");
  sender.Send("127.0.0.3", "#LOGOFF:");
  // Going back to the first host shows that the connection follows each change and not just the
  // first.
  sender.Send("127.0.0.2", "#SHUTDOWN:");
  auto a = first.Receive();
  auto b = second.Receive();
  auto c = first.Receive();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->text, "#LOGIN:");
  EXPECT_EQ(b->text, "#LOGOFF:");
  EXPECT_EQ(c->text, "#SHUTDOWN:");
  // Rules out a copy sent to the host that was connected before.
  EXPECT_FALSE(second.Receive(100ms));
}

TEST_F(SenderTest, FailedSendsAreAbsorbedAndTheNextOneWorks) {
  struct Case {
    const char* host;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"", "#GETALL:"},
      {"no-such-host.invalid", "#GETALL:"},
      {"127.0.0.2", std::string(70000, 'x')},  // longer than a datagram can be
  };
  // Names under .invalid are reserved and never exist, so the lookup is bound to fail without the
  // test name server too.
  if (auto* dns = testing::TestDns()) dns->Refuse("no-such-host.invalid");
  Udp gateway("127.0.0.2", kGatewayPort);
  UdpSender sender(resolver_);
  for (const Case& c : cases) {
    sender.Send("127.0.0.2", "#LOGIN:");  // connected before the failure
    ASSERT_TRUE(gateway.Receive());
    sender.Send(c.host, c.text);
    // Only the unknown name has to wait for a lookup; the other two cases fail inside Send() and
    // pass here at once.
    ASSERT_TRUE(context_.PumpUntil([&] { return sender.Waiting() == 0; })) << c.host;
    // The failure gives up the connection made for "#LOGIN:", so the next send has to build a new
    // one, again from the gateway port.
    EXPECT_FALSE(sender.Connected()) << c.host;
    EXPECT_FALSE(gateway.Receive(100ms)) << c.host;
    sender.Send("127.0.0.2", "#RECONNECT:");
    auto got = gateway.Receive();
    ASSERT_TRUE(got) << c.host;
    EXPECT_EQ(got->text, "#RECONNECT:");
    EXPECT_EQ(got->port, kGatewayPort);
  }
}

TEST_F(SenderTest, BusyGatewayPortSendsFromAnotherUntilDisconnected) {
  UdpSender sender(resolver_);
  std::optional<uint16_t> fallback;
  {
    // Holding the port without reuse makes the sender's bind to it fail, which forces the
    // fallback.
    Udp holder("0.0.0.0", kGatewayPort, /*reuse=*/false);  // also hears 127.0.0.2
    sender.Send("127.0.0.2", "#GETALL:");
    auto got = holder.Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "#GETALL:");
    EXPECT_NE(got->port, kGatewayPort);
    fallback = sender.LocalPort();
    EXPECT_EQ(fallback, got->port);
  }
  Udp gateway("127.0.0.2", kGatewayPort);
  sender.Send("127.0.0.2", "#LOGIN:");  // the port is free again, the connection stays
  auto got = gateway.Receive();
  ASSERT_TRUE(got);
  // A connection keeps the port it started with, even when the gateway port has become free.
  EXPECT_EQ(got->port, *fallback);

  // Only a new connection tries the gateway port again.
  sender.Disconnect();
  EXPECT_FALSE(sender.Connected());
  sender.Send("127.0.0.2", "#LOGOFF:");
  got = gateway.Receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, "#LOGOFF:");
  EXPECT_EQ(got->port, kGatewayPort);
}

// A gateway on this machine that shares the port with address reuse: a socket
// bound to 0.0.0.0:8886 and connected to 127.0.0.1:8886 would talk to itself.
TEST_F(SenderTest, GatewayOnThisMachineHearsEveryMessage) {
  for (const char* bound : {"0.0.0.0", "127.0.0.1"}) {
    // The mixed spelling checks that the name of this machine is recognized whatever its case.
    for (const char* host : {"127.0.0.1", "localhost", "LocalHost"}) {
      Udp gateway(bound, kGatewayPort);
      UdpSender sender(resolver_);
      // All five go out before the first is read, so a message sent to the sender's own socket
      // would leave a gap in the numbers.
      for (int i = 0; i < 5; ++i) sender.Send(host, "#ROOM:" + std::to_string(i));
      for (int i = 0; i < 5; ++i) {
        auto got = gateway.Receive();
        ASSERT_TRUE(got) << bound << " " << host << " #" << i;
        EXPECT_EQ(got->text, "#ROOM:" + std::to_string(i));
        EXPECT_NE(got->port, kGatewayPort);
      }
      EXPECT_TRUE(sender.Connected());
    }
  }
}

TEST_F(SenderTest, RefusalOfAnEarlierDatagramCostsNoMessage) {
  UdpSender sender(resolver_);
  sender.Send("127.0.0.3", "#LOGIN:");  // nobody there: an ICMP port-unreachable comes back
  ASSERT_TRUE(sender.Connected());

  // A second socket in the same situation shows when the refusal has come in
  // (loopback answers in order) and whether this system reports it at all.
  Udp probe("127.0.0.1", 0);
  auto unreachable = testing::Ipv4("127.0.0.4", kGatewayPort);
  // Only a connected UDP socket is told about an ICMP refusal, so the probe is connected like the
  // sender.
  ASSERT_EQ(connect(probe.fd(), reinterpret_cast<sockaddr*>(&unreachable), sizeof unreachable), 0);
  ASSERT_EQ(send(probe.fd(), "x", 1, 0), 1);
  // No events are asked for, because poll reports POLLERR in any case.
  pollfd ready{probe.fd(), 0, 0};
  if (poll(&ready, 1, 2000) != 1 || (ready.revents & POLLERR) == 0) {
    GTEST_SKIP() << "this system reports no port-unreachable on loopback";
  }

  Udp gateway("127.0.0.3", kGatewayPort);
  // The pending refusal makes the system's send call fail with ECONNREFUSED without sending this
  // text. The sender has to try once more on the same socket, or "#LOGOFF:" would be lost for an
  // error that belongs to "#LOGIN:".
  sender.Send("127.0.0.3", "#LOGOFF:");
  auto got = gateway.Receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, "#LOGOFF:");
  EXPECT_EQ(got->port, kGatewayPort);  // the same connection, not a new one
  EXPECT_TRUE(sender.Connected());
}

// Host names through a name server that answers when the test says so.
class NamedHostTest : public SenderTest {
 protected:
  void SetUp() override {
    SenderTest::SetUp();
    dns_ = tessaloom::testing::TestDns();
    if (dns_ == nullptr) GTEST_SKIP() << tessaloom::testing::FakeDnsMissing();
  }
  // Reads until 200 ms pass in silence, so extra or repeated datagrams show up in the comparison
  // as well as missing ones.
  std::vector<std::string> ReceiveAll(const Udp& gateway) {
    std::vector<std::string> texts;
    while (auto got = gateway.Receive(200ms)) texts.push_back(got->text);
    return texts;
  }

  tessaloom::testing::FakeDns* dns_ = nullptr;
};

TEST_F(NamedHostTest, SendsWaitForTheAnswerAndGoOutInOrder) {
  Udp gateway("127.0.0.2", kGatewayPort);
  UdpSender sender(resolver_);
  const std::vector<std::string> texts = {"#LOGOFF:", "#RECONNECT:", "", "#ADDNEWDATA:"};
  for (const std::string& text : texts) sender.Send("gw.wait.test", text);
  // The empty text takes a place among the waiting ones like any other.
  EXPECT_EQ(sender.Waiting(), texts.size());
  EXPECT_FALSE(sender.Connected());
  EXPECT_FALSE(gateway.Receive(100ms)) << "nothing goes out before the answer";

  dns_->Answer("gw.wait.test", "127.0.0.2");
  ASSERT_TRUE(context_.PumpUntil([&] { return sender.Waiting() == 0; }));
  EXPECT_EQ(ReceiveAll(gateway), texts);
  EXPECT_TRUE(sender.Connected());
  EXPECT_EQ(sender.LocalPort(), kGatewayPort);

  // Remembered from now on: a new connection needs no lookup.
  sender.Disconnect();
  sender.Send("gw.wait.test", "#LOGIN:");
  EXPECT_EQ(ReceiveAll(gateway), std::vector<std::string>{"#LOGIN:"});
  // The four waiting texts shared one lookup, and the send after Disconnect() used its answer.
  EXPECT_EQ(resolver_.LookupsStarted(), 1u);
}

// What waits is bounded, is lost when its host turns out unknown, and goes
// to the host named last when another is named before the answer.
TEST_F(NamedHostTest, WaitingSendsAreBoundedAndFollowTheirHost) {
  struct Case {
    const char* name;
    std::size_t sent;
    bool exists;
    const char* then;  // a send to this host before the answer, or null
    std::size_t received;
    std::size_t lost;
  };
  const std::size_t most = UdpSender::kMaxWaiting;
  // In the first case the five texts beyond the bound are turned away as they come, so 0 to most -
  // 1 arrive and the lost handler hears nothing. In the third, the three waiting texts and "then"
  // all go to 127.0.0.2. In the fourth they move on to a name without an answer, so none arrives
  // and none is lost yet.
  const std::vector<Case> cases = {
      {"full.bound.test", most + 5, true, nullptr, most, 0},
      {"unknown.bound.test", 3, false, nullptr, 0, 3},
      {"left.bound.test", 3, true, "127.0.0.2", 4, 0},
      {"left-for-name.bound.test", 3, true, "other.bound.test", 0, 0},
  };
  Udp gateway("127.0.0.2", kGatewayPort);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdpSender sender(resolver_);
    std::size_t lost = 0;
    sender.SetLostHandler([&](const std::string&) { ++lost; });
    for (std::size_t i = 0; i < c.sent; ++i) sender.Send(c.name, std::to_string(i));
    EXPECT_EQ(sender.Waiting(), std::min(c.sent, most));
    if (c.then != nullptr) sender.Send(c.then, "then");
    c.exists ? dns_->Answer(c.name, "127.0.0.2") : dns_->Refuse(c.name);
    // Waits for the end of this name's lookup and not for an empty queue, because in the last case
    // the texts go on waiting for the other name.
    ASSERT_TRUE(context_.PumpUntil([&] {
      const std::vector<std::string> running = resolver_.Running();
      return std::find(running.begin(), running.end(), c.name) == running.end();
    }));
    std::vector<std::string> expected;
    // For 3 sent and 4 received this gives "0", "1" and "2", and the line after the loop adds
    // "then" as the fourth.
    for (std::size_t i = 0; i < std::min(c.received, c.sent); ++i) {
      expected.push_back(std::to_string(i));
    }
    if (c.then != nullptr && c.received > c.sent) expected.push_back("then");
    EXPECT_EQ(ReceiveAll(gateway), expected);
    EXPECT_EQ(lost, c.lost);
    // Only the last case leaves texts behind: its three and "then" make 4.
    EXPECT_EQ(sender.Waiting(), c.then != nullptr && c.received == 0 ? c.sent + 1 : 0u);
  }
  // Ends the lookup that the last case left running.
  dns_->Refuse("other.bound.test");
}

// Each send asks for the name again once the answer is no longer fresh, so a
// moved gateway gets the next text at its new address.
TEST_F(NamedHostTest, MovedNameGetsTheNextSend) {
  Udp old_place("127.0.0.2", kGatewayPort);
  Udp new_place("127.0.0.3", kGatewayPort);
  // With lifetimes of zero an answer is out of date at once, so the second send has to ask again.
  // The fixture's resolver would still remember the first address.
  Resolver resolver(Resolver::Lifetimes{0ms, 0ms});
  UdpSender sender(resolver);
  dns_->Answer("gw.moving.test", "127.0.0.2");
  sender.Send("gw.moving.test", "#LOGIN:");
  ASSERT_TRUE(context_.PumpUntil([&] { return sender.Waiting() == 0; }));
  EXPECT_EQ(ReceiveAll(old_place), std::vector<std::string>{"#LOGIN:"});
  dns_->Answer("gw.moving.test", "127.0.0.3");
  sender.Send("gw.moving.test", "#LOGOFF:");
  ASSERT_TRUE(context_.PumpUntil([&] { return sender.Waiting() == 0; }));
  EXPECT_EQ(ReceiveAll(new_place), std::vector<std::string>{"#LOGOFF:"});
  // The old address must get nothing, although the sender was still connected to it when
  // "#LOGOFF:" was sent.
  EXPECT_TRUE(ReceiveAll(old_place).empty());
  EXPECT_EQ(resolver.LookupsStarted(), 2u);
}

TEST(SendOutcomeTest, OnlyAWholeDatagramCounts) {
  using detail::ClassifySend;
  using detail::SendOutcome;
  struct Case {
    ssize_t result;
    std::size_t length;
    int error;
    SendOutcome expected;
  };
  // A datagram goes out whole or not at all, so 5 of 8 bytes is a failure and not a reason to send
  // the rest. Zero bytes is a success only for an empty text. ECONNREFUSED alone asks for a retry,
  // since it reports an earlier datagram.
  const std::vector<Case> cases = {
      {8, 8, 0, SendOutcome::kSent},
      {0, 0, 0, SendOutcome::kSent},
      {5, 8, 0, SendOutcome::kFailed},
      {0, 8, 0, SendOutcome::kFailed},
      {-1, 8, ECONNREFUSED, SendOutcome::kRetry},
      {-1, 8, EMSGSIZE, SendOutcome::kFailed},
      {-1, 8, ENETUNREACH, SendOutcome::kFailed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifySend(c.result, c.length, c.error), c.expected)
        << c.result << "/" << c.length << " errno " << c.error;
  }
}

}  // namespace
}  // namespace tessaloom::link
