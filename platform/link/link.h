// The link driver seam: what the runtime's FOSSIL operations ask of a serial or network link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace platform {

// One driver port. The FOSSIL functions map onto it one to one: 04h Init, 05h Deinit,
// 06h SetDtr, 01h Send, 03h InputReady / Carrier / OutputPending, 02h Receive.
//
// Output is gathered: Send() only queues, and the driver hands what it gathered to the kernel
// in one write at the flush points, which are
//   - before the door waits for anything: the clock calls FlushLinkOutput() before each sleep
//     (a key wait, a delay, the hang-up pause, the exit drain's polls), SetDtr(false) before
//     the line goes down, Deinit() before it lets the line go, and a send that waits for room
//     is itself a write;
//   - when the gathered bytes reach the driver's limit (16 KiB);
//   - while the door computes without waiting: at the first Send() once a timer tick's time
//     has passed since the oldest gathered byte, so no byte waits past the next tick. While
//     the runtime streams (SetStreaming: pieces back to back, such as a screen file shown) the
//     driver looks at that age once per kOutputStreamLook bytes gathered, not at every piece.
// Only when bytes go is changed, never which bytes: the wire carries what it would carry with
// one write per Send().
class LinkDriver {
 public:
  virtual ~LinkDriver() = default;
  // Open or attach the link. False when the driver does not answer (no link, refused, ...).
  virtual bool Init() = 0;
  // Release the link: close what the driver opened; an inherited descriptor stays open.
  virtual void Deinit() = 0;
  // DTR low (false) and high again (true). On a socket or other link, low shuts it down so
  // the peer sees end of file; the link is never used again in that run.
  virtual void SetDtr(bool high) = 0;
  // Queue bytes for sending, in order; a flush waits while the link has no room. A write error
  // drops the bytes and the carrier is lost from then on.
  virtual void Send(std::span<const std::uint8_t> bytes) = 0;
  // A flush point: hand everything gathered to the kernel now, waiting for room as needed.
  // A driver that writes at once has nothing to do.
  virtual void Flush() {}
  // On: the Send() calls that follow come back to back, with no pause between them worth a
  // look at the clock, until it is turned off again (the flush rule above).
  virtual void SetStreaming(bool on) { (void)on; }
  // Input waiting. Never blocks.
  virtual bool InputReady() = 0;
  // One received byte; only called after InputReady() said true.
  virtual std::uint8_t Receive() = 0;
  // Carrier detect.
  virtual bool Carrier() = 0;
  // True while bytes given to Send() have not left this machine (gathered or in the kernel).
  virtual bool OutputPending() = 0;
  // How many such bytes there are, so that a wait for them can tell whether they are moving.
  // A driver that cannot count answers 1 while OutputPending() is true.
  virtual std::size_t OutputQueued() { return OutputPending() ? 1 : 0; }
  // Descriptor the idle wait polls for input, or -1.
  virtual int InputFd() const = 0;
  // The idle wait's poll of InputFd() wakes when the carrier goes (end of file, a hang-up, a
  // reset). False for a line whose carrier only a look can tell (a serial port's DCD, an
  // output descriptor apart from the input's): the key wait then looks at every tick.
  virtual bool CarrierWakesWait() const { return true; }
};

// Opens nothing: returns the driver that serves FOSSIL port `port` (0 = COM1), or nullptr when
// no driver answers for it. The Linux one (link_factory.h) reads DOOR_COM<port + 1>.
using LinkFactory = std::unique_ptr<LinkDriver> (*)(int port);

}  // namespace platform
