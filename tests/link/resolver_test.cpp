// The resolver, and the source filter's pacing, against a real name server on
// loopback that answers on cue, through the system's own lookup
// (tests/support/fake_dns.h).
#include "link/resolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "link/gateway_host.h"
#include "tests/support/fake_dns.h"
#include "tests/support/main_loop.h"
#include "tests/support/udp.h"

namespace tessaloom::link {
namespace {

using tessaloom::testing::FakeDns;
using testing::HostOrder;
using testing::PrivateContext;
using Addresses = Resolver::Addresses;

struct Heard {
  std::string name;
  Addresses addresses;
  bool operator==(const Heard&) const = default;
};

class ResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dns_ = tessaloom::testing::TestDns();
    if (dns_ == nullptr) GTEST_SKIP() << tessaloom::testing::FakeDnsMissing();
    asked_before_ = dns_->Queries().size();
  }
  void TearDown() override {
    resolver_.reset();
    // Every query still held is answered, so no lookup thread hangs on.
    if (dns_ != nullptr) {
      for (const std::string& name : AskedNames()) dns_->Refuse(name);
    }
  }
  // Builds the resolver under test, its answers recorded in heard_.
  Resolver& Make(Resolver::Lifetimes lifetimes = {}) {
    resolver_ = std::make_unique<Resolver>(lifetimes);
    resolver_->AddHandler([this](const std::string& name, const Addresses& addresses) {
      heard_.push_back({name, addresses});
    });
    return *resolver_;
  }
  bool HeardFor(const std::string& name) {
    return context_.PumpUntil([&] {
      for (const Heard& h : heard_) {
        if (h.name == name) return true;
      }
      return false;
    });
  }
  // Names the server was asked for during this test, each once.
  std::vector<std::string> AskedNames() {
    std::vector<std::string> names;
    const std::vector<std::string> queries = dns_->Queries();
    for (const std::string& name : std::span(queries).subspan(asked_before_)) {
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
  }

  PrivateContext context_;
  FakeDns* dns_ = nullptr;
  std::size_t asked_before_ = 0;
  std::unique_ptr<Resolver> resolver_;
  std::vector<Heard> heard_;
};

// Fills every lookup place with a name that hangs: "<i>.<zone>".
std::vector<std::string> FillPlaces(Resolver& resolver, const std::string& zone) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < Resolver::kMaxRunning; ++i) {
    names.push_back(std::to_string(i) + "." + zone);
    EXPECT_FALSE(resolver.Resolve(names.back()));
  }
  return names;
}

// While every lookup place is taken, each newer name takes the one waiting
// place; the names it pushes out are never asked for. Asking for a name
// under way shares its lookup.
TEST_F(ResolverTest, OnlyTheNewestNameWaitsBehindTheRunningLookups) {
  Resolver& resolver = Make();
  const std::vector<std::string> running = FillPlaces(resolver, "newest.test");
  EXPECT_FALSE(resolver.Resolve(running[1]));
  for (int i = 2; i <= 89; ++i) {
    EXPECT_FALSE(resolver.Resolve("edit" + std::to_string(i) + ".newest.test"));
  }
  EXPECT_EQ(resolver.Running(), running);
  EXPECT_EQ(resolver.Waiting(), "edit89.newest.test");
  EXPECT_EQ(resolver.LookupsStarted(), Resolver::kMaxRunning);
  EXPECT_TRUE(heard_.empty());

  dns_->Answer("edit89.newest.test", "127.0.0.2");
  dns_->Answer(running[2], "127.0.0.9");
  ASSERT_TRUE(HeardFor("edit89.newest.test"));
  EXPECT_EQ(heard_.back(), (Heard{"edit89.newest.test", {HostOrder("127.0.0.2")}}));
  EXPECT_EQ(heard_[heard_.size() - 2], (Heard{running[2], {HostOrder("127.0.0.9")}}));
  EXPECT_EQ(resolver.LookupsStarted(), Resolver::kMaxRunning + 1);
  std::vector<std::string> expected = running, asked = AskedNames();
  expected.push_back("edit89.newest.test");
  std::sort(expected.begin(), expected.end());
  std::sort(asked.begin(), asked.end());  // lookups run side by side
  EXPECT_EQ(asked, expected);
  EXPECT_EQ(resolver.Running().size(), Resolver::kMaxRunning - 1);
}

// Asking again for a running name, or for one that needs no lookup, is
// newer than the waiting name too.
TEST_F(ResolverTest, ANewerRequestOfAnyKindEmptiesTheWaitingPlace) {
  Resolver& resolver = Make();
  const std::vector<std::string> running = FillPlaces(resolver, "place.test");
  for (const std::string& newer : {running[0], std::string("127.0.0.3"), std::string()}) {
    resolver.Resolve("waiting.place.test");
    ASSERT_EQ(resolver.Waiting(), "waiting.place.test");
    resolver.Resolve(newer);
    EXPECT_FALSE(resolver.Waiting()) << newer;
  }
  EXPECT_TRUE(heard_.empty());
  EXPECT_EQ(resolver.LookupsStarted(), Resolver::kMaxRunning);
}

// Answers and failures are kept only briefly, and never past Forget or for
// Refresh; the newest answer is the one remembered.
TEST_F(ResolverTest, AnswersAndFailuresAreRememberedBriefly) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    bool exists;
    Resolver::Lifetimes lifetimes;
    const char* then;     // how the second request asks
    std::size_t lookups;  // for two requests, the second after the answer
  };
  const std::vector<Case> cases = {
      {"kept.cache.test", true, {}, "resolve", 1},
      {"gone.cache.test", false, {}, "resolve", 1},
      {"brief.cache.test", true, {0ms, 60s}, "resolve", 2},
      {"brief-gone.cache.test", false, {60s, 0ms}, "resolve", 2},
      {"forgotten.cache.test", true, {60s, 60s}, "forget", 2},
      {"refreshed.cache.test", false, {60s, 60s}, "refresh", 2},
  };
  EXPECT_LE(Resolver::Lifetimes{}.answer, 2s);
  EXPECT_LE(Resolver::Lifetimes{}.failure, 2s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.exists ? dns_->Answer(c.name, "127.0.0.4") : dns_->Refuse(c.name);
    Resolver& resolver = Make(c.lifetimes);
    heard_.clear();
    const Addresses expected = c.exists ? Addresses{HostOrder("127.0.0.4")} : Addresses{};
    EXPECT_FALSE(resolver.Resolve(c.name));
    ASSERT_TRUE(HeardFor(c.name));
    EXPECT_EQ(heard_.back().addresses, expected);
    if (std::string(c.then) == "forget") resolver.Forget();
    std::optional<Addresses> again =
        std::string(c.then) == "refresh" ? resolver.Refresh(c.name) : resolver.Resolve(c.name);
    if (c.lookups == 1) {
      EXPECT_EQ(again, expected);
    } else {
      EXPECT_FALSE(again);
      heard_.clear();
      ASSERT_TRUE(HeardFor(c.name));
    }
    EXPECT_EQ(resolver.LookupsStarted(), c.lookups);
  }
}

// A handler that asks for another name while hearing an answer finds the
// waiting name under way already and only takes the waiting place.
TEST_F(ResolverTest, HandlerAskingAgainQueuesBehindTheNextLookup) {
  Resolver& resolver = Make();
  const std::vector<std::string> running = FillPlaces(resolver, "reentry.test");
  std::vector<std::optional<Addresses>> asked;
  resolver.AddHandler([&](const std::string& name, const Addresses&) {
    if (name == running[0]) asked.push_back(resolver.Resolve("again.reentry.test"));
  });
  resolver.Resolve("waiting.reentry.test");
  dns_->Answer(running[0], "127.0.0.5");
  ASSERT_TRUE(HeardFor(running[0]));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FALSE(asked[0]);
  EXPECT_EQ(resolver.Running().back(), "waiting.reentry.test");
  EXPECT_EQ(resolver.Waiting(), "again.reentry.test");
}

TEST_F(ResolverTest, DestroyedWhileALookupHangs) {
  Resolver& resolver = Make();
  const std::vector<std::string> running = FillPlaces(resolver, "lifetime.test");
  resolver.Resolve("waits.lifetime.test");
  resolver_.reset();
  heard_.clear();
  dns_->Answer(running[0], "127.0.0.6");
  context_.PumpUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(heard_.empty()) << "the answer came back to nobody";
  const std::vector<std::string> asked = AskedNames();
  EXPECT_NE(std::find(asked.begin(), asked.end(), running[0]), asked.end());
  EXPECT_EQ(std::find(asked.begin(), asked.end(), "waits.lifetime.test"), asked.end())
      << "the waiting name goes with its resolver";
}

// The source filter on its own: a failing name is asked again less and less
// often, never in a loop, and a found one now and then, so the address it
// has later is followed without anybody typing.
TEST_F(ResolverTest, GatewayHostAsksAgainAfterFailuresAndNowAndThen) {
  using namespace std::chrono_literals;
  Resolver& resolver = Make();
  GatewayHost::Pacing pacing;
  pacing.settle = 10ms;
  pacing.first_retry = 100ms;
  pacing.longest_retry = 400ms;
  pacing.refresh = 300ms;
  GatewayHost host(resolver, pacing);
  dns_->Refuse("paced.test");
  host.SetHost("paced.test");
  context_.PumpUntil([] { return false; }, 1200ms);
  // Asked at about 0, 0.1, 0.3, 0.7 and 1.1 s.
  EXPECT_GE(resolver.LookupsStarted(), 3u) << "a failed name was not asked again";
  EXPECT_LE(resolver.LookupsStarted(), 7u) << "asked again in a loop";
  EXPECT_TRUE(host.Addresses().empty());

  dns_->Answer("paced.test", "127.0.0.2");
  ASSERT_TRUE(context_.PumpUntil([&] { return host.Contains(HostOrder("127.0.0.2")); }, 2s));
  dns_->Answer("paced.test", "127.0.0.3");
  ASSERT_TRUE(context_.PumpUntil([&] { return host.Contains(HostOrder("127.0.0.3")); }, 2s))
      << "the moved name was not followed";
  EXPECT_FALSE(host.Contains(HostOrder("127.0.0.2")));
}

}  // namespace
}  // namespace tessaloom::link
