// The FOSSIL link operations. Each does nothing (with a fixed result) while the link is not in
// use, so a local call never touches a driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace door {

void FossilUnitInit();
// Open driver port `port` - 1 (port is 1-based, as ModemRecord.ComPort).
bool FossilInit(std::uint8_t port);
void FossilDeinit();
// Drop DTR, wait 500 ms, raise it again.
void FossilHangup();
bool FossilCharReady();
std::uint8_t FossilReadChar();
void SendString(std::string_view s);
// The sends that follow come back to back until it is turned off (a screen file shown): the
// driver need not look at the clock for each of them (platform::LinkDriver::SetStreaming).
void FossilStreaming(bool on);
bool FossilCarrier();
bool FossilOutputPending();
// Bytes sent that have not left this machine yet, in use or not (0 with no driver), so that
// the exit procedure can tell a slow caller from one who stopped reading.
std::size_t FossilOutputQueued();
// For a link key input has stopped using (time up, hang-up, carrier lost) while its driver is
// still open: the driver hands on what it still holds and lets the line go (an inherited
// line stays open for the BBS). Nothing while the link is in use or with no driver.
void FossilReleaseUnused();

}  // namespace door
