// Host texts that need no lookup, shared by the sender and the source filter.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaloom::link {

inline constexpr uint32_t kLoopbackIpv4 = 0x7f000001;  // 127.0.0.1, host byte order

// "localhost" in any letter case.
bool IsLocalhostName(std::string_view host);

// The IPv4 address (host byte order) that `host` stands for without a lookup:
// 127.0.0.1 for "localhost" in any case, the address itself for a dotted quad.
std::optional<uint32_t> LiteralIpv4(std::string_view host);

}  // namespace tessaloom::link
