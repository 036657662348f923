// The gateway's side of the message vocabulary, without sockets: state plus
// message handling that yields the datagrams to send.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/gateway-sim/gateway_settings.h"
#include "tools/gateway-sim/stations.h"

namespace tessaloom::gatewaysim {

using Clock = std::chrono::steady_clock;

// The moment a call happens: the steady clock drives delays and live
// traffic, the local time of day only fills in clock texts.
struct Now {
  Clock::time_point mono;
  std::chrono::seconds time_of_day{0};
};

// How long the FRN client takes to log in or out.
inline constexpr std::chrono::milliseconds kStateDelay{300};
inline constexpr std::size_t kLcdWidth = 20;

enum class LinkState { Offline, LoggingIn, Online, LoggingOff };

struct ModelOptions {
  std::uint32_t seed = 1;
  int clients = 36;
  std::chrono::milliseconds rate{3000};
  Settings settings = DefaultSettings();
  // A gateway that boots logs its FRN client in by itself.
  bool log_in_at_start = true;
};

struct Output {
  std::vector<std::string> messages;  // one datagram each, in order
  std::vector<std::string> notes;     // for the log only
  bool committed = false;             // "#ADDNEWDATA:" replaced the settings
};

class GatewayModel {
 public:
  GatewayModel(ModelOptions options, Now now);

  // One datagram from Tessaloom.
  Output Receive(std::string_view text, Now now);
  // Finishes a due log-in or log-off and produces the live traffic that is due.
  Output Advance(Now now);
  // The gateway software ends (signal): the FRN client is gone.
  Output Stop();

  // When Advance has something to do next; none when idle.
  std::optional<Clock::time_point> NextDeadline() const;
  LinkState State() const { return state_; }
  bool Finished() const { return finished_; }
  const Settings& Committed() const { return committed_; }
  const std::vector<Station>& Clients() const { return clients_; }

 private:
  void HandleGetAll(Output& out, Now now);
  void BeginLogin(Now now);
  void BeginLogoff(Now now);
  void Settle(Output& out, Now now);
  void SendLiveTraffic(Output& out, Now now);
  void ChangeClientList(Output& out);

  void AppendStatusBar(Output& out) const;
  void AppendGrid(Output& out) const;
  void AppendLcd(Output& out, Now now) const;
  void AppendState(Output& out) const;
  const std::string& Setting(link::Key key) const;

  ModelOptions options_;
  Random random_;
  StationFactory factory_;
  std::vector<Station> clients_;
  Settings committed_;
  Settings staged_;
  bool reconnect_requested_ = false;

  LinkState state_ = LinkState::Offline;
  Clock::time_point settle_at_{};
  Clock::time_point next_traffic_{};
  std::string last_heard_ = "Idle";
  bool finished_ = false;
};

// "hh:mm:ss" of a time of day.
std::string FormatClock(std::chrono::seconds time_of_day);
// The longest prefix of `text` of at most `bytes` bytes that ends on a UTF-8
// character boundary.
std::string FitBytes(std::string_view text, std::size_t bytes);

}  // namespace tessaloom::gatewaysim
