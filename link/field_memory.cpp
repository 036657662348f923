#include "link/field_memory.h"

#include "link/utf8.h"

namespace tessaloom::link {

std::string FieldMemory::Remember(SettingField field, std::string_view received) {
  Entry entry{std::string(received), ToDisplayUtf8(received)};
  std::string displayed = entry.displayed;
  entries_[static_cast<std::size_t>(field)] = std::move(entry);
  return displayed;
}

std::string FieldMemory::Outgoing(SettingField field, std::string_view shown) const {
  const std::optional<Entry>& entry = entries_[static_cast<std::size_t>(field)];
  if (entry && entry->displayed == shown) return entry->received;
  return std::string(shown);
}

}  // namespace tessaloom::link
