/*
 * Works out how many of the oldest lines or rows go, by arithmetic alone; the callers do the
 * removing.
 */
#include "link/view_bounds.h"

namespace tessaloom::link {

std::size_t LinesToDrop(std::size_t lines, std::size_t bytes, std::size_t max_lines,
                        std::size_t max_bytes,
                        const std::function<std::size_t()>& next_line_bytes) {
  std::size_t dropped = 0;
  while (lines - dropped > 1 && (lines - dropped > max_lines || bytes > max_bytes)) {
    const std::size_t size = next_line_bytes();
    // Stops at zero, as an unsigned subtraction would wrap and drop nearly everything.
    bytes = size < bytes ? bytes - size : 0;
    ++dropped;
  }
  return dropped;
}

std::size_t RowsToDrop(std::size_t rows, std::size_t max_rows) {
  if (rows <= max_rows) return 0;
  return rows - (max_rows - max_rows / 10);
}

std::size_t RowsNeverShown(std::size_t rows, std::size_t max_rows) {
  if (rows <= max_rows + 1) return 0;
  // From one trim to the next: down to max_rows - max_rows / 10, up past max_rows.
  const std::size_t cycle = max_rows / 10 + 1;
  // For 25 rows and a bound of 10, the cycle is 2 and 14 go, leaving 11.
  return (rows - max_rows - 1) / cycle * cycle;
}

}  // namespace tessaloom::link
