/*
 * Turns the command line into Options, or into one error message that names what is wrong.
 * ParseOptions walks the arguments once, splits off a value written after '=', and either handles
 * a flag at once or fetches the value and checks it against the limits of its option. The number
 * helpers report failure as an empty optional, so the wording of errors stays in ParseOptions. The
 * first bad argument ends the walk, and no partly filled Options gets out.
 */
#include "tools/gateway-sim/options.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace tessaloom::gatewaysim {
namespace {

// Takes the whole text or nothing. from_chars stops at the first character it can't use, so the
// check of ptr against end is what refuses "3s" or "3.5" for an int. It skips no leading blanks
// and takes no '+', and for unsigned types it refuses '-'. A number too large for T comes back as
// an error in ec, not as a wrapped value.
template <typename T>
std::optional<T> ParseNumber(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// A count of bytes, with an optional binary suffix: 512K, 64M, 2G.
std::optional<std::uint64_t> ParseSize(std::string_view text) {
  // The position gives the power of 1024: K at 0 shifts by 10, M by 20, P at 4 by 50. Lower-case
  // letters aren't found, stay in the text and make ParseNumber fail.
  static constexpr std::string_view kSuffixes = "KMGTP";
  int shift = 0;
  if (!text.empty()) {
    if (const std::size_t at = kSuffixes.find(text.back()); at != std::string_view::npos) {
      shift = 10 * static_cast<int>(at + 1);
      text.remove_suffix(1);
    }
  }
  const std::optional<std::uint64_t> count = ParseNumber<std::uint64_t>(text);
  // Checked before the shift so that no bits are lost: the result is at most 2^60. For "64M" the
  // shift is 20, 64 is below 2^40, and the result is 67108864. A lone "K" leaves an empty text and
  // ends here too.
  if (!count || *count > (std::uint64_t{1} << (60 - shift))) return std::nullopt;
  return *count << shift;
}

}  // namespace

ParsedOptions ParseOptions(std::span<const char* const> args) {
  Options options;
  auto fail = [](std::string message) { return ParsedOptions{std::nullopt, std::move(message)}; };

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::optional<std::string_view> inline_value;
    // Only the first '=' splits, so "--state=a=b" names the file "a=b". An argument without the
    // leading "--" stays whole.
    if (const std::size_t eq = arg.find('=');
        arg.starts_with("--") && eq != std::string_view::npos) {
      inline_value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    // An option with a value must be listed here as well as in the chain below; otherwise it is
    // reported as unknown.
    const bool takes_value = arg == "--address" || arg == "--peer" || arg == "--rate" ||
                             arg == "--seed" || arg == "--clients" || arg == "--state" ||
                             arg == "--log-limit";
    if (!takes_value) {
      if (inline_value) return fail("option " + std::string(arg) + " takes no value");
      if (arg == "--quiet") {
        options.quiet = true;
      } else if (arg == "--help" || arg == "-h") {
        options.help = true;
      } else {
        return fail("unknown option " + std::string(arg));
      }
      continue;
    }
    std::string_view value;
    if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < args.size()) {
      // Takes the next argument whatever it looks like, even one that starts with "--", and moves
      // i so that the loop doesn't read it again as an option.
      value = args[++i];
    } else {
      return fail("option " + std::string(arg) + " needs a value");
    }

    if (arg == "--address" || arg == "--peer") {
      if (value.empty()) return fail("option " + std::string(arg) + " needs a host");
      (arg == "--address" ? options.address : options.peer) = value;
    } else if (arg == "--rate") {
      const std::optional<double> seconds = ParseNumber<double>(value);
      // from_chars accepts "nan" and "inf", and NaN passes both range comparisons because they are
      // false for it, hence the isfinite test.
      if (!seconds || !std::isfinite(*seconds) || *seconds < 0.1 || *seconds > 86400) {
        return fail("--rate needs seconds between 0.1 and 86400");
      }
      // Rounds to whole milliseconds: 0.5 becomes 500. The lower limit of 0.1 keeps the interval
      // at 100 ms or more.
      options.rate = std::chrono::milliseconds(std::llround(*seconds * 1000));
    } else if (arg == "--seed") {
      const std::optional<std::uint32_t> seed = ParseNumber<std::uint32_t>(value);
      if (!seed) return fail("--seed needs a number from 0 to 4294967295");
      options.seed = *seed;
    } else if (arg == "--clients") {
      const std::optional<int> clients = ParseNumber<int>(value);
      if (!clients || *clients < 0 || *clients > kMaxClients) {
        return fail("--clients needs a number from 0 to " + std::to_string(kMaxClients));
      }
      options.clients = *clients;
    } else if (arg == "--log-limit") {
      const std::optional<std::uint64_t> limit = ParseSize(value);
      if (!limit || *limit < kMinLogLimit || *limit > (std::uint64_t{1} << 50)) {
        return fail("--log-limit needs bytes from 4096 to 1P (suffix K, M, G, T or P)");
      }
      options.log_limit = *limit;
    } else {
      if (value.empty()) return fail("--state needs a file name");
      options.state_file = value;
    }
  }
  return ParsedOptions{options, {}};
}

std::string UsageText() {
  return "Usage: tessaloom-gateway-sim [OPTION]...\n"
         "Plays the radio gateway for Tessaloom over UDP: listens on port 8886 of A\n"
         "and sends to port 8887 of P, the only host whose datagrams it answers.\n"
         "\n"
         "  --address A     address the gateway listens and sends from (default 127.0.0.1)\n"
         "  --peer P        Tessaloom's host, the only one answered (default 127.0.0.1)\n"
         "  --rate SECONDS  interval of live traffic while logged in (default 3)\n"
         "  --seed N        seed for stations and chat, to repeat a run\n"
         "  --clients N     stations in the room (default 36)\n"
         "  --state FILE    keep committed settings in FILE across runs\n"
         "  --quiet         do not print the messages sent\n"
         "  --log-limit BYTES  stop logging at this size, K/M/G allowed (default 64M)\n"
         "  --help          show this help and exit\n"
         "\n"
         "With the defaults a Tessaloom on this host, started with its own defaults,\n"
         "finds it. To play a host of its own, give --address 127.0.0.2 and enter\n"
         "127.0.0.2 as \"IP or Hostname\" in Tessaloom.\n";
}

}  // namespace tessaloom::gatewaysim
