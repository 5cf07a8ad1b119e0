// Links on descriptors the door inherited and does not own: standard input and output
// (`stdio`), or an `fd:N` that is neither a socket nor a terminal (a pipe, a file). Hang-up
// points them, and standard error when it is the same line, at /dev/null so that the peer
// sees end of file; Deinit leaves them open.
#include <fcntl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "platform/link/descriptor_link.h"

namespace platform {
namespace {

class InheritedLink : public DescriptorLink {
 public:
  InheritedLink(int in, int out, bool telnet) : DescriptorLink(telnet), in_(in), out_(out) {}
  ~InheritedLink() override { Deinit(); }

 protected:
  bool Attach() override {
    if (fcntl(in_, F_GETFL) < 0 || fcntl(out_, F_GETFL) < 0) return false;
    in_fd_ = in_;
    out_fd_ = out_;
    // A caller on a terminal (a pty the BBS handed over as standard input) gets raw 8-bit
    // input, as a device link would: no line editing, no echo, no signal keys.
    if (isatty(in_) && tcgetattr(in_, &saved_termios_) == 0) {
      termios raw = saved_termios_;
      cfmakeraw(&raw);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      raw_terminal_ = tcsetattr(in_, TCSANOW, &raw) == 0;
    }
    MakeNonBlocking(in_);
    MakeNonBlocking(out_);
    MakeNoDelay(out_);  // a TCP socket as standard output (inetd style)
    return true;
  }

  void Release() override { PutBack(); }

  void LowerLine() override {
    PutBack();
    // A socket on standard input/output is shut down too: the BBS may hold another copy.
    shutdown(in_, SHUT_RDWR);
    if (out_ != in_) shutdown(out_, SHUT_RDWR);
    LetGoOfStandardCopies(in_);
    if (out_ != in_) LetGoOfStandardCopies(out_);
    PointAtNull(in_);
    if (out_ != in_) PointAtNull(out_);
  }

 private:
  void PutBack() {
    if (raw_terminal_) tcsetattr(in_, TCSANOW, &saved_termios_);
    raw_terminal_ = false;
    RestoreFlags();
  }

  int in_;
  int out_;
  termios saved_termios_{};
  bool raw_terminal_ = false;
};

}  // namespace

std::unique_ptr<DescriptorLink> MakeInheritedLink(int in, int out, bool telnet) {
  return std::make_unique<InheritedLink>(in, out, telnet);
}

std::unique_ptr<DescriptorLink> MakeStdioLink(bool telnet) {
  return MakeInheritedLink(STDIN_FILENO, STDOUT_FILENO, telnet);
}

std::unique_ptr<DescriptorLink> MakeStreamLink(int fd, bool telnet) {
  return MakeInheritedLink(fd, fd, telnet);
}

}  // namespace platform
