// The Linux link drivers: a caller reached through file descriptors (standard input and
// output, an inherited socket or terminal, a TCP connection, a terminal device). What they
// share lives in DescriptorLink; each kind of line adds how it is attached, hung up and asked
// for carrier (inherited_link.cpp, socket_link.cpp, terminal_link.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/link/link.h"
#include "platform/link/telnet.h"

namespace platform {

// A send that can put no byte at all on the line for this long takes the line as gone (a
// caller who stopped reading but keeps the connection open must not hang the node).
inline constexpr std::chrono::seconds kSendStallLimit{60};
// Gathered output goes to the kernel at the latest when it reaches this much (link.h has the
// whole flush rule). One write per screen; a 1 MB ANSI screen in 64 writes.
inline constexpr std::size_t kOutputGatherLimit = 16 * 1024;
// While the runtime streams, the age of the gathered bytes is looked at once per this much
// (microseconds of a screen file's pieces, against a tick of 55 ms).
inline constexpr std::size_t kOutputStreamLook = 4 * 1024;
// How long a tcp: link waits for its connection to be accepted.
inline constexpr std::chrono::seconds kConnectTimeout{10};

// Every concrete driver calls Deinit() in its destructor, so a link still held when it goes
// puts back what it changed.
class DescriptorLink : public LinkDriver {
 public:
  explicit DescriptorLink(bool telnet);
  ~DescriptorLink() override;
  DescriptorLink(const DescriptorLink&) = delete;
  DescriptorLink& operator=(const DescriptorLink&) = delete;

  bool Init() final;
  void Deinit() final;
  void SetDtr(bool high) final;
  void Send(std::span<const std::uint8_t> bytes) final;
  void Flush() final;
  void SetStreaming(bool on) final { streaming_ = on; }
  bool InputReady() final;
  std::uint8_t Receive() final;
  bool Carrier() final;
  bool OutputPending() final;
  int InputFd() const final;
  bool CarrierWakesWait() const final { return out_is_in_line_ && !CarrierNeedsLooking(); }

  // Bytes given to Send() that have not left this machine yet (0 once the line is gone).
  std::size_t OutputQueued() final;

  // Tests shorten the stall limit so that a stuck peer can be shown in a moment.
  void SetSendStallLimit(std::chrono::milliseconds limit) { stall_limit_ = limit; }

 protected:
  // Attach or open the line: set in_fd_ and out_fd_ (the same descriptor for a two-way line).
  virtual bool Attach() = 0;
  // Deinit: close what Attach() opened, put back what it changed on an inherited descriptor.
  virtual void Release() = 0;
  // DTR low: make the peer see the line go (shut down, close, or drop the modem's DTR).
  virtual void LowerLine() = 0;
  // DTR high again, for a line with modem control.
  virtual void RaiseLine() {}
  // Carrier detect of the line itself; EOF, hang-up and write errors are seen apart from it.
  virtual bool LineCarrier() { return true; }
  // LineCarrier() can go false with nothing on the descriptor to wake a poll (modem lines).
  virtual bool CarrierNeedsLooking() const { return false; }
  // Bytes the kernel still holds for sending on out_fd_.
  virtual std::size_t KernelQueued();
  // One non-blocking write or read on the line, as write(2)/read(2) answer.
  virtual long WriteSome(const std::uint8_t* bytes, std::size_t n);
  virtual long ReadSome(std::uint8_t* bytes, std::size_t n);

  // Put the descriptor in non-blocking mode; the flags it had are kept and put back by
  // RestoreFlags, so an inherited descriptor goes back to the BBS as it came.
  void MakeNonBlocking(int fd);
  // On a TCP socket, TCP_NODELAY while the door holds it: a gathered screen goes at once, not
  // after the caller's acknowledgement. Other descriptors are left alone. RestoreFlags puts
  // the socket's own setting back, since the BBS goes on using it.
  void MakeNoDelay(int fd);
  void RestoreFlags();
  // Point an inherited descriptor at /dev/null: the peer sees this end close, and the
  // descriptor number stays taken.
  static void PointAtNull(int fd);
  // At a hang-up: point every other standard descriptor on the same line as `fd` at
  // /dev/null, so that the caller's line is let go even when the BBS also made it standard
  // error (or input and output of a device link).
  static void LetGoOfStandardCopies(int fd);

  int in_fd_ = -1;
  int out_fd_ = -1;

 private:
  enum class State { Closed, Open, Gone };
  void Lose();  // the line is gone: carrier lost from now on, the link idle
  // The caller's stream stops for good: what is gathered and every later byte are dropped,
  // while the line itself stays (carrier, input, hang-up) for the runtime to end.
  void StopOutput();
  void ReadAhead();  // move what the line has waiting into rx_
  // The idle wait just polled the input side and found nothing (clock.h WaitFoundQuiet).
  bool InputQuiet() const;
  // Add bytes to what is gathered (FFh doubled first when `escape`), and write them out when
  // the gathered bytes reach the limit or have waited a tick.
  void Gather(std::span<const std::uint8_t> bytes, bool escape);
  // Telnet answers from the read path: gathered in order with the rest of the output, and
  // written only as far as the line takes them now (reading never waits for the peer to
  // read). A peer that asks more while it reads nothing gets no more answers.
  void GatherReplies(std::span<const std::uint8_t> replies);
  // Write the gathered bytes. UntilDone waits for room: the stall limit gives the line up,
  // and the runtime's limits on the call (Services::send_wait) may end the wait or stop the
  // stream. NoWait stops where the line has no room.
  enum class Wait { UntilDone, NoWait };
  void WriteGathered(Wait wait = Wait::UntilDone);

  State state_ = State::Closed;
  bool telnet_;
  // out_fd_ is in_fd_, or another descriptor of the same socket or terminal (`stdio` on the
  // caller's socket or pseudo-terminal): what the input side shows of a hang-up or an error
  // holds for it too, so it is never asked apart.
  bool out_is_in_line_ = false;
  std::chrono::milliseconds stall_limit_ = kSendStallLimit;
  bool hung_up_ = false;         // SetDtr(false) has been done
  bool output_stopped_ = false;  // StopOutput() has been done
  bool dtr_low_ = false;         // and SetDtr(true) has not come yet
  TelnetFilter filter_;
  std::deque<std::uint8_t> rx_;                       // read ahead, telnet already taken out
  std::chrono::steady_clock::time_point last_input_;  // when the line last brought bytes
  // One read's telnet data and answers, kept between reads so that reading allocates nothing.
  std::vector<std::uint8_t> rx_data_;
  std::vector<std::uint8_t> rx_replies_;
  std::vector<std::uint8_t> tx_;  // gathered for the wire, telnet escapes already in
  std::size_t tx_written_ = 0;    // of tx_, already taken by the kernel
  std::chrono::steady_clock::time_point tx_since_;  // when the oldest gathered byte came
  bool streaming_ = false;
  std::size_t unlooked_ = 0;  // bytes gathered since the age was last looked at
  struct SavedFlags {
    int fd;
    int flags;
  };
  SavedFlags saved_[2] = {{-1, 0}, {-1, 0}};
  SavedFlags saved_no_delay_ = {-1, 0};
};

// The flush point of every wait: each open descriptor link hands its gathered output to the
// kernel. The Linux clock calls it before it sleeps.
void FlushLinkOutput();

// The drivers of each kind (made by MakeLink, link_factory.h).
std::unique_ptr<DescriptorLink> MakeStdioLink(bool telnet);
std::unique_ptr<DescriptorLink> MakeSocketLink(int fd, bool telnet);
std::unique_ptr<DescriptorLink> MakeTcpLink(std::string host, std::string port, bool telnet);
std::unique_ptr<DescriptorLink> MakeTerminalLink(int fd, bool telnet);
std::unique_ptr<DescriptorLink> MakeDeviceLink(std::string path, bool telnet);
// Any other descriptor (a pipe, a file): closed at hang-up, carrier until end of file.
std::unique_ptr<DescriptorLink> MakeStreamLink(int fd, bool telnet);
// Inherited descriptors `in` and `out` (the stdio and stream links): hang-up points both at
// /dev/null, Deinit leaves them open.
std::unique_ptr<DescriptorLink> MakeInheritedLink(int in, int out, bool telnet);

// The modem lines of a terminal, apart so that their logic can be tested on a pseudo-terminal
// (which has none). The real one uses TIOCMGET, TIOCMBIC and TIOCMBIS.
struct ModemControl {
  virtual ~ModemControl() = default;
  // The modem line bits (TIOCM_*), or nothing when the device has no modem lines.
  virtual std::optional<int> Get(int fd) = 0;
  virtual void SetDtr(int fd, bool high) = 0;
};
std::unique_ptr<ModemControl> RealModemControl();
std::unique_ptr<DescriptorLink> MakeTerminalLink(int fd, bool telnet,
                                                 std::unique_ptr<ModemControl> modem);
std::unique_ptr<DescriptorLink> MakeDeviceLink(std::string path, bool telnet,
                                               std::unique_ptr<ModemControl> modem);

}  // namespace platform
