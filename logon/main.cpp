// logondoor: the logon door program. Argument 1 is the path of the option configuration file.
#include "logon/logon_door.h"
#include "runtime/door_lifecycle.h"
#include "runtime/halt.h"
#include "runtime/help_and_version.h"

namespace {

constexpr const char kUsage[] =
    "Usage: logondoor OPTION-FILE\n"
    "       logondoor --help | --version\n"
    "\n"
    "The logon door of a RemoteAccess 2.x style BBS: shows the sysop's YesNo.ans\n"
    "with the answers \" Yes \" and \" No! \" and, for a caller who answers \" No! \" and\n"
    "never set the options up, the option editor once. The BBS runs it in the node\n"
    "directory that holds the caller's EXITINFO.BBS, which it writes back at the\n"
    "end.\n";

}  // namespace

int main(int argc, char** argv) {
  if (const auto code = door::AnswerInfoOption(argc, argv, "logondoor", kUsage)) return *code;
  door::DoorStartup();
  door::LogonDoorMain(argc > 1 ? argv[1] : "");
  door::Halt(0);
}
