// setupdoor: the settings door program. Argument 1 is the path of the option configuration file.
#include "runtime/door_lifecycle.h"
#include "runtime/halt.h"
#include "setup/setup_door.h"

int main(int argc, char** argv) {
  door::DoorStartup();
  door::SetupDoorMain(argc > 1 ? argv[1] : "");
  door::Halt(0);
}
