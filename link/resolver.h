// Host names to IPv4 addresses without ever blocking the thread that asks.
// One lookup runs at a time; a name asked for meanwhile waits behind it, and a
// newer name takes the waiting place, so a burst of edits costs two lookups,
// however slow the name server. Answers and failures are kept for a short
// while. Use from one thread only; answers arrive on the thread-default main
// context of the moment the lookup starts.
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
    std::chrono::milliseconds answer{std::chrono::seconds(60)};
    std::chrono::milliseconds failure{std::chrono::seconds(10)};
  };
  static constexpr std::size_t kCacheSize = 16;

  Resolver() : Resolver(Lifetimes{}) {}
  explicit Resolver(Lifetimes lifetimes);
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // The addresses `name` stands for, when they are known now: "localhost" (any
  // case) and a dotted IPv4 address stand for themselves, a name recently
  // looked up for its remembered answer, and "", a text with a NUL or a recent
  // failure for no address at all. Otherwise none: the name is looked up, at
  // once or after the running lookup, and the handlers hear the answer.
  std::optional<Addresses> Resolve(std::string_view name);

  // Every handler hears every answer, and an empty one for a waiting name that
  // a request for another name pushed out (it is not looked up; ask again if
  // it is still wanted).
  // A handler is called from inside Resolve for such a name, or from the main
  // loop. Returns the handler's id, for RemoveHandler.
  int AddHandler(Handler handler);
  void RemoveHandler(int id);

  // The name whose lookup is under way, and the one waiting behind it.
  std::optional<std::string> Running() const;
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
  void Finish(const std::string& name, const Addresses& addresses);
  void Tell(const std::string& name, const Addresses& addresses);
  const Remembered* Recall(std::string_view name);

  Lifetimes lifetimes_;
  Lookup* running_ = nullptr;
  std::optional<std::string> waiting_;
  std::vector<Remembered> cache_;  // oldest first
  std::vector<std::pair<int, Handler>> handlers_;
  int next_handler_id_ = 1;
  std::size_t lookups_started_ = 0;
};

}  // namespace tessaloom::link
