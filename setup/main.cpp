// setupdoor: the settings door program. Argument 1 is the path of the option configuration file.
#include "runtime/door_lifecycle.h"
#include "runtime/halt.h"
#include "runtime/help_and_version.h"
#include "setup/setup_door.h"

namespace {

constexpr const char kUsage[] =
    "Usage: setupdoor OPTION-FILE\n"
    "       setupdoor --help | --version\n"
    "\n"
    "The settings door of a RemoteAccess 2.x style BBS: opens the option editor,\n"
    "where the caller turns the fourteen items of the option file on and off. The\n"
    "BBS runs it in the node directory that holds the caller's EXITINFO.BBS, which\n"
    "it writes back at the end.\n";

}  // namespace

int main(int argc, char** argv) {
  if (const auto code = door::AnswerInfoOption(argc, argv, "setupdoor", kUsage)) return *code;
  door::DoorStartup();
  door::SetupDoorMain(argc > 1 ? argv[1] : "");
  door::Halt(0);
}
