// `--help` and `--version` of the door programs.
#include "runtime/help_and_version.h"

#include <string>

#include "platform/file_io.h"
#include "platform/process/error_lines.h"

#ifndef DOORS_VERSION
#define DOORS_VERSION "0"
#endif

namespace door {
namespace {

// Every environment variable a door reads, the same for both.
constexpr const char kEnvironment[] =
    "Environment:\n"
    "  RA               the BBS system directory, where CONFIG.RA is read\n"
    "  DOOR_COM<P>      the caller's link on MODEM.RA's port P (a remote call)\n"
    "  DOOR_CHARSET     the caller's charset: cp437 (the default), utf-8, or auto\n"
    "                   (the caller's terminal is asked at start-up)\n"
    "  DOOR_CONSOLE     the sysop's terminal device, or none\n"
    "  TERM             the sysop's terminal type (terminfo); unset: plain ANSI\n"
    "  TAVRIN_RUN_DIR   where a door without a console listens for tavrin watch\n"
    "  XDG_RUNTIME_DIR  the next place after /run/tavrin: $XDG_RUNTIME_DIR/tavrin\n"
    "  TAVRIN_REPORT_FD a pipe where tavrin run hears the caller's charset (set by it)\n";

}  // namespace

std::optional<int> AnswerInfoOption(int argc, const char* const* argv, std::string_view program,
                                    std::string_view usage) {
  if (argc != 2) return std::nullopt;
  const std::string_view option = argv[1];
  std::string text;
  if (option == "--help") {
    text = std::string(usage) + "\n" + kEnvironment + "\nSee " + std::string(program) +
           "(1) and tavrin.cfg(5).\n";
  } else if (option == "--version") {
    text = std::string(program) + " " DOORS_VERSION "\n";
  } else {
    return std::nullopt;
  }
  platform::WriteStandardOutput(text);
  return platform::ExitCodeAfterOutput(0);
}

}  // namespace door
