// `--help` and `--version` of the door programs.
#include "runtime/command_line.h"

#include <string>

#include "platform/process/signals.h"

#ifndef DOORS_VERSION
#define DOORS_VERSION "0"
#endif

namespace door {

bool AnswerInfoOption(int argc, const char* const* argv, std::string_view program,
                      std::string_view usage) {
  if (argc != 2) return false;
  const std::string_view option = argv[1];
  std::string text;
  if (option == "--help") {
    text = std::string(usage) + "\nSee " + std::string(program) + "(1) and tavrin.cfg(5).\n";
  } else if (option == "--version") {
    text = std::string(program) + " " DOORS_VERSION "\n";
  } else {
    return false;
  }
  platform::WriteStandardOutput(text);
  return true;
}

}  // namespace door
