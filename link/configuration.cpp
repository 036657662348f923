/*
 * Flattens the settings fields into one ordered list of texts, where the first two and the last
 * are commands, so the pause indexes in the header depend on this order.
 */
#include "link/configuration.h"

namespace tessaloom::link {

std::vector<std::string> ConfigurationSequence(const ConfigurationFields& fields) {
  std::vector<std::string> texts;
  texts.reserve(kConfigurationLength);
  texts.emplace_back(KeyText(Key::Logoff));
  texts.emplace_back(KeyText(Key::Reconnect));
  for (Key key : kConfigurationOrder) {
    if (key == Key::BandCh) {
      texts.push_back(Compose(key, std::to_string(fields.band_channel)));
    } else {
      // Dereferencing is sound only while every other key in kConfigurationOrder has a text field.
      texts.push_back(Compose(key, fields.texts[static_cast<std::size_t>(*TextFieldOf(key))]));
    }
  }
  texts.emplace_back(KeyText(Key::AddNewData));
  return texts;
}

}  // namespace tessaloom::link
