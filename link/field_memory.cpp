/*
 * Keeps the latest received text beside its display form and compares against that form to choose
 * the outgoing bytes.
 */
#include "link/field_memory.h"

#include "link/utf8.h"

namespace tessaloom::link {

std::string KeptBytes::Remember(std::string_view received) {
  entry_ = Entry{std::string(received), ToDisplayUtf8(received)};
  return entry_->displayed;
}

std::string KeptBytes::Outgoing(std::string_view shown) const {
  // Before the first Remember() there is no entry, and the shown text goes out unchanged.
  if (entry_ && entry_->displayed == shown) return entry_->received;
  return std::string(shown);
}

}  // namespace tessaloom::link
