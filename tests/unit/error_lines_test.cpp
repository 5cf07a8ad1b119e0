// The error lines: on standard error after the program's name, or to syslog when standard error
// is the caller's line, whatever form the caller's link has.
#include "platform/process/error_lines.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/test_lines.h"

namespace {

// Standard error pointed at `fd` for the test's scope.
class StandardErrorOn {
 public:
  explicit StandardErrorOn(int fd) : saved_(dup(STDERR_FILENO)) { dup2(fd, STDERR_FILENO); }
  ~StandardErrorOn() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    platform::RouteErrorLines({});
  }

 private:
  int saved_;
};

constexpr std::string_view kMarker = "--marker--";

// Everything that came on `fd` before the marker, which the test writes behind the line on the
// same line: a terminal passes bytes on in its own time, and the marker tells when all of them
// have come.
std::string BeforeMarker(int fd) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (got.find(kMarker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t at = got.find(kMarker);
  return at == std::string::npos ? "(no marker: " + got + ")" : got.substr(0, at);
}

TEST(ReportLine, WritesCodePage437AsUtf8ToStderr) {
  testing::internal::CaptureStderr();
  platform::ReportLine("\xFE MODEM.RA corrupt!");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string(program_invocation_short_name) + ": \xE2\x96\xA0 MODEM.RA corrupt!\n");
}

// Standard error on the caller's socket or terminal: the line never goes there, for every form
// of link that names that line. On another line it does.
TEST(RouteErrorLines, KeepsTheLinesOffEveryFormOfTheCallersLine) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int master = testlines::OpenPtyMaster();
  const std::string pts = ptsname(master);
  const int terminal = open(pts.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  const int socket_copy = dup(pair[0]);
  using platform::LinkAddress;
  LinkAddress device;
  device.form = LinkAddress::Form::Device;
  device.path = pts;
  const struct {
    const char* what;
    int standard_error;  // the test's descriptor standard error is a copy of
    int seen_on;         // where a line written there arrives
    LinkAddress caller;
    bool kept_off;
  } cases[] = {
      {"the caller's socket as fd:N", pair[0], pair[1], LinkAddress::OnDescriptor(socket_copy),
       true},
      {"the caller's socket under telnet", pair[0], pair[1],
       LinkAddress::OnDescriptor(socket_copy, true), true},
      {"the caller's terminal by its device path", terminal, master, device, true},
      {"the caller's terminal as fd:N", terminal, master, LinkAddress::OnDescriptor(terminal),
       true},
      {"a caller on another line", terminal, master, LinkAddress::OnDescriptor(socket_copy), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string seen;
    {
      const StandardErrorOn on(c.standard_error);
      platform::RouteErrorLines(std::span(&c.caller, 1), platform::LineLevel::Notice);
      platform::WriteErrorLine("for the sysop only");
      ASSERT_EQ(write(c.standard_error, kMarker.data(), kMarker.size()),
                static_cast<ssize_t>(kMarker.size()));
      seen = BeforeMarker(c.seen_on);
    }
    if (c.kept_off) {
      EXPECT_EQ(seen, "");
    } else {
      EXPECT_NE(seen.find(": for the sysop only"), std::string::npos) << seen;
    }
  }
  for (int fd : {pair[0], pair[1], socket_copy, terminal, master}) close(fd);
}

}  // namespace
