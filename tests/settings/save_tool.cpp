// Saves the settings once: save_tool FILE HOST TOP LEFT LCDTOP LCDLEFT.
// Exit status 0 when saved, 1 with the error on standard error otherwise.
#include <cstdlib>
#include <iostream>

#include "settings/settings_file.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::cerr << "usage: save_tool FILE HOST TOP LEFT LCDTOP LCDLEFT\n";
    return 2;
  }
  try {
    tessaloom::settings::SaveStoredSettings(
        {argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6])},
        argv[1]);
  } catch (const tessaloom::settings::SettingsError& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
