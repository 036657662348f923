// Event sounds from the desktop's sound theme through libcanberra, played by
// a thread of its own: loading and opening the sound system can take its
// time, the GUI thread only hands over the event's id.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace tessaloom::alertwindow {

class SoundPlayer {
 public:
  SoundPlayer();
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  // Plays the freedesktop event sound `event_id` with the desktop's sound
  // theme, unless the desktop has event sounds switched off. Sounds asked
  // for faster than they are played are dropped beyond a few.
  void Play(const char* event_id, const std::string& description);

 private:
  struct Request {
    std::string id, description, theme;
  };
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Request> queue_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tessaloom::alertwindow
