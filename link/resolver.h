// Host names to IPv4 addresses without ever blocking the thread that asks.
// A few lookups run at once; a name asked for while all of them are busy
// waits, and a newer name takes its waiting place, so a burst of edits costs
// a bounded number of lookups however slow the name server. Lookups are never
// cancelled: a request for a name under way shares it. Answers and failures
// are kept only briefly, so each send asks again. Use from one thread only;
// answers arrive on the thread-default main context of the moment the lookup
// starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// GLib's own tags, so that this header needs no GLib include.
struct _GObject;
struct _GAsyncResult;

namespace tessaloom::link {

class Resolver {
 public:
  // Host byte order, IPv4 only, in the order the system gave them, no repeats.
  using Addresses = std::vector<uint32_t>;
  using Handler = std::function<void(const std::string& name, const Addresses& addresses)>;

  struct Lifetimes {
    std::chrono::milliseconds answer{std::chrono::seconds(1)};
    std::chrono::milliseconds failure{std::chrono::seconds(1)};
  };
  static constexpr std::size_t kCacheSize = 16;
  // Lookups under way at once; each holds a thread of the system resolver
  // until the name server answers or gives up.
  static constexpr std::size_t kMaxRunning = 4;

  Resolver() : Resolver(Lifetimes{}) {}
  explicit Resolver(Lifetimes lifetimes);
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // The addresses `name` stands for, when they are known now: "localhost" (any
  // case) and a dotted IPv4 address stand for themselves, a name recently
  // looked up for its remembered answer, and "", a text with a NUL or a recent
  // failure for no address at all. Otherwise none: the name is looked up, at
  // once, with the lookup already under way, or when a lookup ends, and the
  // handlers hear the answer.
  std::optional<Addresses> Resolve(std::string_view name);
  // As Resolve, but nothing remembered of `name` counts: it is asked again
  // unless a lookup of it is under way.
  std::optional<Addresses> Refresh(std::string_view name);
  // What Resolve would give at once, without starting a lookup.
  std::optional<Addresses> Known(std::string_view name);
  // Forgets every remembered answer and failure.
  void Forget() { cache_.clear(); }

  // Every handler hears every answer, from the main loop. Returns the
  // handler's id, for RemoveHandler.
  int AddHandler(Handler handler);
  void RemoveHandler(int id);

  // The names whose lookups are under way, oldest first, and the one waiting.
  std::vector<std::string> Running() const;
  std::optional<std::string> Waiting() const { return waiting_; }
  // Lookups begun since construction.
  std::size_t LookupsStarted() const { return lookups_started_; }

 private:
  struct Lookup;
  struct Remembered {
    std::string name;
    Addresses addresses;
    int64_t expires;  // monotonic microseconds
  };
  static void OnResolved(::_GObject* source, ::_GAsyncResult* result, void* data);
  void Start(std::string name);
  void Finish(Lookup* lookup, const Addresses& addresses);
  void Tell(const std::string& name, const Addresses& addresses);
  const Remembered* Recall(std::string_view name);
  bool IsRunning(std::string_view name) const;

  Lifetimes lifetimes_;
  std::vector<Lookup*> running_;  // oldest first
  std::optional<std::string> waiting_;
  std::vector<Remembered> cache_;  // oldest first
  std::vector<std::pair<int, Handler>> handlers_;
  int next_handler_id_ = 1;
  std::size_t lookups_started_ = 0;
};

}  // namespace tessaloom::link
