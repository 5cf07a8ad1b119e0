// logondoor: the logon door program. Argument 1 is the path of the option configuration file.
#include "logon/logon_door.h"
#include "runtime/command_line.h"
#include "runtime/door_lifecycle.h"
#include "runtime/halt.h"

namespace {

constexpr const char kUsage[] =
    "Usage: logondoor OPTION-FILE\n"
    "       logondoor --help | --version\n"
    "\n"
    "The logon door of a RemoteAccess 2.x style BBS: shows the sysop's YesNo.ans with the\n"
    "answers \" Yes \" and \" No! \" and, for a caller who answers \" No! \" and never set\n"
    "the options up, the option editor once. The BBS runs it in the node directory that\n"
    "holds the caller's EXITINFO.BBS, which it writes back at the end.\n"
    "\n"
    "Environment: RA (the BBS directory with CONFIG.RA), DOOR_COM<P> (the caller's link for\n"
    "port P), DOOR_CONSOLE (the sysop's terminal, or none).\n";

}  // namespace

int main(int argc, char** argv) {
  if (door::AnswerInfoOption(argc, argv, "logondoor", kUsage)) return 0;
  door::DoorStartup();
  door::LogonDoorMain(argc > 1 ? argv[1] : "");
  door::Halt(0);
}
