// The resolver against a real name server on loopback that answers on cue,
// through the system's own lookup (tests/support/fake_dns.h).
#include "link/resolver.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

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
  void TearDown() override { resolver_.reset(); }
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

// While one lookup hangs, every newer name takes the one waiting place; the
// names it pushes out are answered with nothing at once and never asked for.
TEST_F(ResolverTest, OnlyTheNewestNameWaitsBehindTheRunningLookup) {
  Resolver& resolver = Make();
  EXPECT_FALSE(resolver.Resolve("first.newest.test"));
  for (int i = 2; i <= 89; ++i) {
    EXPECT_FALSE(resolver.Resolve("edit" + std::to_string(i) + ".newest.test"));
  }
  EXPECT_EQ(resolver.Running(), "first.newest.test");
  EXPECT_EQ(resolver.Waiting(), "edit89.newest.test");
  EXPECT_EQ(resolver.LookupsStarted(), 1u);
  ASSERT_EQ(heard_.size(), 87u);  // edit2 .. edit88, each with nothing
  EXPECT_EQ(heard_.front(), (Heard{"edit2.newest.test", {}}));
  EXPECT_EQ(heard_.back(), (Heard{"edit88.newest.test", {}}));

  dns_->Answer("edit89.newest.test", "127.0.0.2");
  dns_->Answer("first.newest.test", "127.0.0.9");
  ASSERT_TRUE(HeardFor("edit89.newest.test"));
  EXPECT_EQ(heard_.back(), (Heard{"edit89.newest.test", {HostOrder("127.0.0.2")}}));
  EXPECT_EQ(heard_[heard_.size() - 2], (Heard{"first.newest.test", {HostOrder("127.0.0.9")}}));
  EXPECT_EQ(resolver.LookupsStarted(), 2u);
  EXPECT_EQ(AskedNames(), (std::vector<std::string>{"first.newest.test", "edit89.newest.test"}));
  EXPECT_FALSE(resolver.Running());
}

// Asking again for the running name, or for one that needs no lookup, is
// newer than the waiting name too.
TEST_F(ResolverTest, ANewerRequestOfAnyKindEmptiesTheWaitingPlace) {
  Resolver& resolver = Make();
  for (std::string newer : {"running.place.test", "127.0.0.3", ""}) {
    heard_.clear();
    resolver.Resolve("running.place.test");
    resolver.Resolve("waiting.place.test");
    ASSERT_EQ(resolver.Waiting(), "waiting.place.test");
    resolver.Resolve(newer);
    EXPECT_FALSE(resolver.Waiting()) << newer;
    EXPECT_EQ(heard_, (std::vector<Heard>{{"waiting.place.test", {}}})) << newer;
  }
  EXPECT_EQ(resolver.LookupsStarted(), 1u);
}

TEST_F(ResolverTest, AnswersAndFailuresAreRememberedForTheirLifetime) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    bool exists;
    Resolver::Lifetimes lifetimes;
    std::size_t lookups;  // for two requests, the second after the answer
  };
  const std::vector<Case> cases = {
      {"kept.cache.test", true, {}, 1},
      {"gone.cache.test", false, {}, 1},
      {"brief.cache.test", true, {0ms, 60s}, 2},
      {"brief-gone.cache.test", false, {60s, 0ms}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.exists ? dns_->Answer(c.name, "127.0.0.4") : dns_->Refuse(c.name);
    Resolver& resolver = Make(c.lifetimes);
    heard_.clear();
    const Addresses expected = c.exists ? Addresses{HostOrder("127.0.0.4")} : Addresses{};
    EXPECT_FALSE(resolver.Resolve(c.name));
    ASSERT_TRUE(HeardFor(c.name));
    EXPECT_EQ(heard_.back().addresses, expected);
    std::optional<Addresses> again = resolver.Resolve(c.name);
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
// next lookup under way and only takes the waiting place.
TEST_F(ResolverTest, HandlerAskingAgainQueuesBehindTheNextLookup) {
  Resolver& resolver = Make();
  std::vector<std::optional<Addresses>> asked;
  resolver.AddHandler([&](const std::string& name, const Addresses&) {
    if (name == "one.reentry.test") asked.push_back(resolver.Resolve("three.reentry.test"));
  });
  resolver.Resolve("one.reentry.test");
  resolver.Resolve("two.reentry.test");
  dns_->Answer("one.reentry.test", "127.0.0.5");
  ASSERT_TRUE(HeardFor("one.reentry.test"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FALSE(asked[0]);
  EXPECT_EQ(resolver.Running(), "two.reentry.test");
  EXPECT_EQ(resolver.Waiting(), "three.reentry.test");
}

TEST_F(ResolverTest, DestroyedWhileALookupHangs) {
  Resolver& resolver = Make();
  resolver.Resolve("hangs.lifetime.test");
  resolver.Resolve("waits.lifetime.test");
  resolver_.reset();
  heard_.clear();
  dns_->Answer("hangs.lifetime.test", "127.0.0.6");
  context_.PumpUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(heard_.empty()) << "the answer came back to nobody";
  const std::vector<std::string> asked = AskedNames();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "hangs.lifetime.test"), asked.end());
  EXPECT_EQ(std::find(asked.begin(), asked.end(), "waits.lifetime.test"), asked.end())
      << "the waiting name goes with its resolver";
}

}  // namespace
}  // namespace tessaloom::link
