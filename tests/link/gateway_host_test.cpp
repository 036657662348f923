#include "link/gateway_host.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/main_loop.h"
#include "tests/support/udp.h"

namespace tessaloom::link {
namespace {

using testing::HostOrder;
using testing::PrivateContext;

class GatewayHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetChangeHandler([this] { seen_.push_back(host_.Addresses()); });
  }
  bool WaitSettled() {
    return context_.PumpUntil([&] { return !host_.Resolving() && resolver_.Running().empty(); });
  }

  PrivateContext context_;
  Resolver resolver_;
  GatewayHost host_{resolver_};
  std::vector<std::vector<uint32_t>> seen_;  // the set after each change
};

TEST_F(GatewayHostTest, TextsThatNeedNoLookupApplyAtOnce) {
  struct Case {
    std::string text;
    std::vector<uint32_t> expected;
  };
  const std::vector<Case> cases = {
      {"127.0.0.2", {HostOrder("127.0.0.2")}},
      {"localhost", {HostOrder("127.0.0.1")}},
      {"", {}},
      {"LOCALHOST", {HostOrder("127.0.0.1")}},
      {"192.168.17.4", {HostOrder("192.168.17.4")}},
      {"LocalHost", {HostOrder("127.0.0.1")}},
      {std::string("127.0.0.3\0x", 11), {}},  // a NUL names nothing, and is not looked up
  };
  for (const Case& c : cases) {
    host_.SetHost(c.text);
    EXPECT_EQ(host_.Addresses(), c.expected) << c.text;
    EXPECT_FALSE(host_.Resolving()) << c.text;
  }
  EXPECT_FALSE(host_.Contains(HostOrder("127.0.0.1")));  // the last case emptied it
  EXPECT_EQ(seen_.size(), cases.size());                 // each case changed the set
  EXPECT_EQ(resolver_.LookupsStarted(), 0u);
}

TEST_F(GatewayHostTest, NameIsLookedUpWithoutBlockingAndKeepsIpv4Only) {
  host_.SetHost("127.0.0.2");
  host_.SetHost("localhost.");  // not the literal shortcut: goes to the resolver
  EXPECT_TRUE(host_.Addresses().empty());
  EXPECT_TRUE(host_.Resolving());
  ASSERT_TRUE(WaitSettled());
  EXPECT_EQ(host_.Addresses(), std::vector<uint32_t>{HostOrder("127.0.0.1")});
  EXPECT_TRUE(host_.Contains(HostOrder("127.0.0.1")));
  EXPECT_FALSE(host_.Contains(HostOrder("127.0.0.2")));
  ASSERT_EQ(seen_.size(), 3u);  // {127.0.0.2}, {}, {127.0.0.1}
  EXPECT_TRUE(seen_[1].empty());
}

// A name with an IPv4 entry in /etc/hosts other than the localhost names goes
// through the resolver's worker thread without touching DNS.
TEST_F(GatewayHostTest, NameFromTheHostsFileResolves) {
  std::ifstream hosts("/etc/hosts");
  std::string line, name;
  uint32_t address = 0;
  while (name.empty() && std::getline(hosts, line)) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string ip, alias;
    if (!(words >> ip) || ip.find(':') != std::string::npos) continue;
    while (words >> alias) {
      if (alias.find("localhost") == std::string::npos) {
        name = alias;
        address = HostOrder(ip.c_str());
        break;
      }
    }
  }
  if (name.empty()) GTEST_SKIP() << "no IPv4 name besides localhost in /etc/hosts";
  host_.SetHost(name);
  ASSERT_TRUE(WaitSettled());
  EXPECT_TRUE(host_.Contains(address)) << name;
}

TEST_F(GatewayHostTest, SupersededLookupNeverApplies) {
  for (std::string newer : {"127.0.0.2", "", "localhost"}) {
    host_.SetHost("localhost.");
    host_.SetHost(newer);
    std::vector<uint32_t> expected = host_.Addresses();
    std::size_t changes = seen_.size();
    ASSERT_TRUE(WaitSettled()) << newer;
    EXPECT_EQ(host_.Addresses(), expected) << newer;
    EXPECT_EQ(seen_.size(), changes) << newer;
  }
}

// Back to a name whose lookup still runs: that lookup's answer applies, and
// no second one starts.
TEST_F(GatewayHostTest, BackToTheRunningNameWaitsForItsAnswer) {
  host_.SetHost("localhost.");
  host_.SetHost("127.0.0.2");
  host_.SetHost("localhost.");
  EXPECT_TRUE(host_.Resolving());
  EXPECT_TRUE(host_.Addresses().empty());
  ASSERT_TRUE(WaitSettled());
  EXPECT_EQ(host_.Addresses(), std::vector<uint32_t>{HostOrder("127.0.0.1")});
  EXPECT_EQ(resolver_.LookupsStarted(), 1u);
}

TEST(GatewayHostLifetime, DestroyedWhileResolving) {
  PrivateContext context;
  Resolver resolver;
  auto host = std::make_unique<GatewayHost>(resolver);
  int changes = 0;
  host->SetHost("localhost.");
  host->SetChangeHandler([&] { ++changes; });
  host.reset();
  ASSERT_TRUE(context.PumpUntil([&] { return resolver.Running().empty(); }));
  EXPECT_EQ(changes, 0);  // the answer came back to nobody
}

}  // namespace
}  // namespace tessaloom::link
