// How much of what the gateway sends the views keep. Any host that can forge
// the gateway's source address could otherwise fill the memory, so the panes
// and the client grid drop their oldest entries beyond bounds far above what
// a real room produces, and the status panels keep what they can show. Plain
// C++, no toolkit.
#pragma once

#include <cstddef>
#include <functional>

namespace tessaloom::link {

struct ViewBounds {
  // Per message pane, whichever is reached first: a month of a busy room is
  // some tens of thousands of lines, while a flood of 8 KB lines stops at the
  // byte bound (about 500 of them). The byte bound also bounds the work after
  // a flood: the text view lays out all the pane keeps in the background, and
  // Pango takes about half a second per MiB on a desktop machine.
  std::size_t pane_lines = 100'000;
  std::size_t pane_bytes = 4u << 20;
  // A room has a few hundred clients at most.
  std::size_t grid_rows = 10'000;
  // A status panel shows one line of a few hundred pixels, cut with an
  // ellipsis; that cut costs the square of the text's length (8,192 tabs: a
  // second of the GUI thread), so a longer text is cut here first.
  std::size_t panel_chars = 256;
};

// How many of the grid's oldest rows go once it holds `rows`: none within
// `max_rows`, and beyond it a tenth of the bound at once, so that the top of
// the grid (and with it the whole grid on screen) changes once per block of
// rows, not with every new one.
std::size_t RowsToDrop(std::size_t rows, std::size_t max_rows);

// How many of the oldest of `rows` rows still to come, with no reset among
// them, can be left out without changing what the grid shows once all have
// come: whole cycles of RowsToDrop's trimming, leaving more than `max_rows`.
std::size_t RowsNeverShown(std::size_t rows, std::size_t max_rows);

// How many of a pane's oldest lines must go so that what remains keeps within
// `max_lines` and `max_bytes`. The newest line always stays, however long.
// `next_line_bytes` gives the size of the next line, oldest first, each call.
std::size_t LinesToDrop(std::size_t lines, std::size_t bytes, std::size_t max_lines,
                        std::size_t max_bytes, const std::function<std::size_t()>& next_line_bytes);

}  // namespace tessaloom::link
