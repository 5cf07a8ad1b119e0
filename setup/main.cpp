// setupdoor: the settings door program. Argument 1 is the path of the option configuration file.
#include "runtime/command_line.h"
#include "runtime/door_lifecycle.h"
#include "runtime/halt.h"
#include "setup/setup_door.h"

namespace {

constexpr const char kUsage[] =
    "Usage: setupdoor OPTION-FILE\n"
    "       setupdoor --help | --version\n"
    "\n"
    "The settings door of a RemoteAccess 2.x style BBS: opens the option editor, where the\n"
    "caller turns the fourteen items of the option file on and off. The BBS runs it in the\n"
    "node directory that holds the caller's EXITINFO.BBS, which it writes back at the end.\n"
    "\n"
    "Environment: RA (the BBS directory with CONFIG.RA), DOOR_COM<P> (the caller's link for\n"
    "port P), DOOR_CONSOLE (the sysop's terminal, or none).\n";

}  // namespace

int main(int argc, char** argv) {
  if (door::AnswerInfoOption(argc, argv, "setupdoor", kUsage)) return 0;
  door::DoorStartup();
  door::SetupDoorMain(argc > 1 ? argv[1] : "");
  door::Halt(0);
}
