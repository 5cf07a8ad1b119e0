// logondoor: the logon door program. Argument 1 is the path of the option configuration file.
#include "logon/logon_door.h"
#include "runtime/door_lifecycle.h"
#include "runtime/halt.h"

int main(int argc, char** argv) {
  door::DoorStartup();
  door::LogonDoorMain(argc > 1 ? argv[1] : "");
  door::Halt(0);
}
