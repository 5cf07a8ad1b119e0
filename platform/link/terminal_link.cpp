// Terminal links: a serial port or pseudo-terminal named by its device path, or an inherited
// terminal descriptor (`fd:N`). The line is put in raw 8-bit mode at the speed the BBS set.
// With modem lines (a real serial port) the carrier is DCD and hang-up drops DTR; without
// them (a pseudo-terminal) the carrier lasts until the peer goes and hang-up closes the line.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/link/descriptor_link.h"

namespace platform {
namespace {

class RealModem : public ModemControl {
 public:
  std::optional<int> Get(int fd) override {
    int bits = 0;
    if (ioctl(fd, TIOCMGET, &bits) != 0) return std::nullopt;
    return bits;
  }
  void SetDtr(int fd, bool high) override {
    int dtr = TIOCM_DTR;
    ioctl(fd, high ? TIOCMBIS : TIOCMBIC, &dtr);
  }
};

// Raw 8N1 for a door: every byte through as it is, no echo, no line editing, no flow control
// by XON/XOFF bytes. The speed and RTS/CTS stay as the BBS set them. Modem lines on: the
// carrier matters (CLOCAL off). HUPCL off while the door holds the line, so that closing it
// at the end of the door does not hang the caller up (the BBS goes on with the call).
void MakeRawLine(termios& t, bool modem_lines) {
  cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY);
  t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | HUPCL);
  t.c_cflag |= CREAD | CS8;
  if (modem_lines) {
    t.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
  } else {
    t.c_cflag |= CLOCAL;
  }
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

class TerminalLink : public DescriptorLink {
 public:
  TerminalLink(int fd, std::string path, bool telnet, std::unique_ptr<ModemControl> modem)
      : DescriptorLink(telnet),
        inherited_fd_(fd),
        path_(std::move(path)),
        modem_(std::move(modem)) {}
  ~TerminalLink() override { Deinit(); }

 protected:
  bool Attach() override {
    int fd = inherited_fd_;
    bool owned = !path_.empty();
    if (owned) {
      fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return false;
    }
    termios raw;
    bool ok = tcgetattr(fd, &saved_) == 0;
    if (ok) {
      modem_lines_ = modem_->Get(fd).has_value();
      raw = saved_;
      MakeRawLine(raw, modem_lines_);
      ok = tcsetattr(fd, TCSANOW, &raw) == 0;
    }
    if (!ok) {
      if (owned) close(fd);
      return false;
    }
    owned_ = owned;
    held_ = true;
    in_fd_ = out_fd_ = fd;
    MakeNonBlocking(fd);
    return true;
  }

  void Release() override { LetGo(); }

  void LowerLine() override {
    if (modem_lines_) {
      modem_->SetDtr(in_fd_, false);
    } else {
      LetGo(true);  // the peer of a pseudo-terminal sees the line close
    }
  }

  void RaiseLine() override {
    if (modem_lines_ && held_) modem_->SetDtr(in_fd_, true);
  }

  // The driver's queue, and a byte still in the UART's shift register or FIFO, which
  // TIOCOUTQ does not count (a serial port only; other terminals do not answer).
  std::size_t KernelQueued() override {
    std::size_t queued = DescriptorLink::KernelQueued();
    int lsr = 0;
    if (queued == 0 && ioctl(in_fd_, TIOCSERGETLSR, &lsr) == 0 && !(lsr & TIOCSER_TEMT)) {
      queued = 1;
    }
    return queued;
  }

  bool CarrierNeedsLooking() const override { return modem_lines_; }

  bool LineCarrier() override {
    if (!modem_lines_) return true;
    std::optional<int> bits = modem_->Get(in_fd_);
    return bits && (*bits & TIOCM_CAR) != 0;
  }

 private:
  // Put the line back as the BBS had it and close it (ours) or point it at /dev/null
  // (inherited, at hang-up only; Deinit leaves an inherited line open).
  void LetGo(bool hang_up = false) {
    if (!held_) return;
    held_ = false;
    tcsetattr(in_fd_, TCSANOW, &saved_);
    RestoreFlags();
    if (hang_up) LetGoOfStandardCopies(in_fd_);
    if (owned_) {
      close(in_fd_);
    } else if (hang_up) {
      PointAtNull(in_fd_);
    }
  }

  int inherited_fd_;
  std::string path_;
  std::unique_ptr<ModemControl> modem_;
  termios saved_{};
  bool modem_lines_ = false;
  bool owned_ = false;
  bool held_ = false;  // the descriptor is open and in raw mode
};

}  // namespace

std::unique_ptr<ModemControl> RealModemControl() {
  return std::make_unique<RealModem>();
}

std::unique_ptr<DescriptorLink> MakeTerminalLink(int fd, bool telnet,
                                                 std::unique_ptr<ModemControl> modem) {
  return std::make_unique<TerminalLink>(fd, std::string(), telnet, std::move(modem));
}

std::unique_ptr<DescriptorLink> MakeTerminalLink(int fd, bool telnet) {
  return MakeTerminalLink(fd, telnet, RealModemControl());
}

std::unique_ptr<DescriptorLink> MakeDeviceLink(std::string path, bool telnet,
                                               std::unique_ptr<ModemControl> modem) {
  return std::make_unique<TerminalLink>(-1, std::move(path), telnet, std::move(modem));
}

std::unique_ptr<DescriptorLink> MakeDeviceLink(std::string path, bool telnet) {
  return MakeDeviceLink(std::move(path), telnet, RealModemControl());
}

}  // namespace platform
