// The door's report channel to its host: only a pipe that is no standard descriptor and not the
// caller's line is taken, made close-on-exec and non-blocking; a line goes whole; a pipe
// nobody empties never holds the door up.
#include "platform/process/host_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// What is waiting in the pipe's read end `fd`, without waiting.
std::string Waiting(int fd) {
  std::string got;
  char buffer[256];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
  return got;
}

class HostReport : public ::testing::Test {
 protected:
  HostReport() {
    EXPECT_EQ(pipe2(pipe_, O_NONBLOCK), 0);
    unsetenv("DOOR_COM1");
  }
  ~HostReport() override {
    unsetenv(platform::kHostReportVariable);
    unsetenv("DOOR_COM1");
    platform::TakeHostReportChannel();  // none again
    close(pipe_[0]);
    close(pipe_[1]);
  }

  // The channel taken as TAVRIN_REPORT_FD=value says.
  void Take(const std::string& value) {
    setenv(platform::kHostReportVariable, value.c_str(), 1);
    platform::TakeHostReportChannel();
  }

  int pipe_[2] = {-1, -1};
};

TEST_F(HostReport, ALineGoesWholeOnThePipeMadeCloseOnExecAndNonBlocking) {
  // Blocking and inheritable as tavrin hands it over.
  fcntl(pipe_[1], F_SETFL, fcntl(pipe_[1], F_GETFL) & ~O_NONBLOCK);
  Take(std::to_string(pipe_[1]));
  platform::ReportToHost("charset utf-8");
  EXPECT_EQ(Waiting(pipe_[0]), "charset utf-8\n");
  EXPECT_NE(fcntl(pipe_[1], F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(fcntl(pipe_[1], F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(HostReport, NothingButAPipeThatIsNotTheCallersLineIsTaken) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  const int line_copy = dup(pipe_[1]);
  const struct {
    const char* what;
    std::string value;
    const char* door_com1;  // the pipe is the caller's line too, or not
  } cases[] = {
      {"unset", "", nullptr},
      {"not a number", "seven", nullptr},
      {"a number and more", std::to_string(pipe_[1]) + "x", nullptr},
      {"standard output", "1", nullptr},
      {"standard error", "2", nullptr},
      {"a socket", std::to_string(sv[0]), nullptr},
      {"a descriptor that is not open", "999", nullptr},
      {"the pipe's read end", std::to_string(pipe_[0]), nullptr},
      {"the caller's line", std::to_string(pipe_[1]), "fd"},
      {"a copy of the caller's line", std::to_string(line_copy), "copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The caller's line is the pipe's write end itself (DOOR_COM1=fd:N).
    if (c.door_com1 != nullptr) setenv("DOOR_COM1", ("fd:" + std::to_string(pipe_[1])).c_str(), 1);
    if (c.value.empty()) {
      unsetenv(platform::kHostReportVariable);
      platform::TakeHostReportChannel();
    } else {
      Take(c.value);
    }
    platform::ReportToHost("charset utf-8");
    unsetenv("DOOR_COM1");
    EXPECT_EQ(Waiting(pipe_[0]), "");
    EXPECT_EQ(fcntl(pipe_[1], F_GETFD) & FD_CLOEXEC, 0) << "a descriptor not taken was changed";
  }
  close(line_copy);
  close(sv[0]);
  close(sv[1]);
}

// A host that never reads: once the pipe is full the door's line is dropped, at once.
TEST_F(HostReport, AFullPipeDropsTheLineAndNeverWaits) {
  Take(std::to_string(pipe_[1]));
  const std::string fill(4096, 'x');
  while (write(pipe_[1], fill.data(), fill.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  platform::ReportToHost("charset cp437");
  EXPECT_EQ(Waiting(pipe_[0]).find("charset"), std::string::npos);
}

}  // namespace
