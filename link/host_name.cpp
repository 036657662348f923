/*
 * Sorts out host texts by their spelling alone: the localhost name first, then inet_pton's strict
 * dotted form, and no value for the rest.
 */
#include "link/host_name.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace tessaloom::link {

bool IsLocalhostName(std::string_view host) {
  constexpr std::string_view kName = "localhost";
  // The size test comes first because std::equal reads as many characters of kName as host has.
  return host.size() == kName.size() &&
         std::equal(host.begin(), host.end(), kName.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

std::optional<uint32_t> LiteralIpv4(std::string_view host) {
  if (IsLocalhostName(host)) return kLoopbackIpv4;
  // inet_pton wants a C string; an embedded NUL would cut the text short.
  if (host.find('\0') != std::string_view::npos) return std::nullopt;
  in_addr address{};
  if (inet_pton(AF_INET, std::string(host).c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}

}  // namespace tessaloom::link
