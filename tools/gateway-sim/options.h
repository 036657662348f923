// Command line of tessaloom-gateway-sim.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tools/gateway-sim/log_text.h"

namespace tessaloom::gatewaysim {

struct Options {
  std::string address = "127.0.0.1";
  std::string peer = "127.0.0.1";
  std::chrono::milliseconds rate{3000};
  std::optional<std::uint32_t> seed;  // none: a fresh one each run
  int clients = 36;
  bool quiet = false;
  std::string state_file;                      // empty: persist nothing
  std::uint64_t log_limit = kDefaultLogLimit;  // bytes of log in one run
  bool help = false;
};

inline constexpr int kMaxClients = 1000;

struct ParsedOptions {
  std::optional<Options> options;
  std::string error;  // set when options is none
};

// `args` without the program name. Accepts "--name value" and "--name=value".
ParsedOptions ParseOptions(std::span<const char* const> args);

std::string UsageText();

}  // namespace tessaloom::gatewaysim
