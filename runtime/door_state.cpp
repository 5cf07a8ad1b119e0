#include "runtime/door_state.h"

namespace door {

DoorStateRecord DoorState;

GraphicsMode CurrentGraphicsMode() {
  if (DoorState.Avatar) return GraphicsMode::Avatar;
  if (DoorState.Ansi) return GraphicsMode::Ansi;
  return GraphicsMode::Plain;
}

void ResetDoorState() {
  DoorState = DoorStateRecord{};
}

}  // namespace door
