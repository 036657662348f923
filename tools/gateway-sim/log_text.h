// Turns message bytes into one printable log line.
#pragma once

#include <string>
#include <string_view>

namespace tessaloom::gatewaysim {

// Printable ASCII and valid UTF-8 characters other than controls stay as they
// are; a backslash becomes "\\", tab, line feed and carriage return become
// "\t", "\n", "\r", and every other byte "\xNN", so the line shows the exact
// bytes of the datagram.
std::string EscapeForLog(std::string_view bytes);

// A message as it is printed: escaped, with the account password hidden, so
// a log shared with others gives no secret away.
std::string MessageForLog(std::string_view message);

}  // namespace tessaloom::gatewaysim
