// The FOSSIL operations over the driver in DoorState.Link. While the link is not in use each
// answers at once without touching a driver, so a local call runs the same code.
#include "runtime/fossil.h"

#include <span>

#include "platform/services.h"
#include "runtime/door_state.h"

namespace door {
namespace {

constexpr std::uint32_t kHangupMs = 500;  // DTR stays low this long

// The driver, when the link is in use and a driver answers.
platform::LinkDriver* ActiveLink() {
  return DoorState.LinkActive ? DoorState.Link.get() : nullptr;
}

}  // namespace

// No driver is open before FossilInit opens MODEM.RA's port, so there is nothing to set up.
void FossilUnitInit() {}

bool FossilInit(std::uint8_t port) {
  if (!DoorState.LinkActive) return true;
  platform::LinkFactory open_link = platform::Current().open_link;
  std::unique_ptr<platform::LinkDriver> link;
  if (open_link != nullptr && port > 0) link = open_link(port - 1);
  if (!link || !link->Init()) {
    DoorState.LinkActive = false;
    return false;
  }
  DoorState.Link = std::move(link);
  return true;
}

void FossilDeinit() {
  if (platform::LinkDriver* link = ActiveLink()) link->Deinit();
}

void FossilHangup() {
  platform::LinkDriver* link = ActiveLink();
  if (link == nullptr) return;
  link->SetDtr(false);
  platform::Current().clock->SleepMs(kHangupMs);
  link->SetDtr(true);
}

bool FossilCharReady() {
  platform::LinkDriver* link = ActiveLink();
  return link != nullptr && link->InputReady();
}

std::uint8_t FossilReadChar() {
  platform::LinkDriver* link = ActiveLink();
  if (link == nullptr || !link->InputReady()) return 0;
  return link->Receive();
}

void SendString(std::string_view s) {
  platform::LinkDriver* link = ActiveLink();
  if (link == nullptr || s.empty()) return;
  // The driver takes the bytes in order and waits for room, as one transmit call per byte
  // would; one call for the whole string keeps the line from being written a byte at a time.
  link->Send(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

void FossilStreaming(bool on) {
  if (platform::LinkDriver* link = ActiveLink()) link->SetStreaming(on);
}

bool FossilCarrier() {
  platform::LinkDriver* link = ActiveLink();
  return link == nullptr || link->Carrier();
}

bool FossilOutputPending() {
  platform::LinkDriver* link = ActiveLink();
  return link != nullptr && link->OutputPending();
}

std::size_t FossilOutputQueued() {
  return DoorState.Link ? DoorState.Link->OutputQueued() : 0;
}

void FossilReleaseUnused() {
  if (!DoorState.LinkActive && DoorState.Link) DoorState.Link->Deinit();
}

}  // namespace door
