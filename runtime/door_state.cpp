#include "runtime/door_state.h"

namespace door {

DoorStateRecord DoorState;

void ResetDoorState() {
  DoorState = DoorStateRecord{};
}

}  // namespace door
