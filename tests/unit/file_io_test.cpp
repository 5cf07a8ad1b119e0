// Whole runs of bytes on a descriptor, and the descriptor one place owns.
#include "platform/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "tests/support/bbs_fixture.h"

namespace {

// More than a socket buffer takes at once: the write goes on until all of it is written.
TEST(WriteAll, WritesEverythingHoweverManyWritesItTakes) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const std::string sent(1 << 20, 'x');
  std::string got;
  std::thread reader([&] { ASSERT_TRUE(platform::ReadUpTo(pair[1], sent.size() + 1, got)); });
  EXPECT_TRUE(platform::WriteAll(pair[0], sent));
  close(pair[0]);
  reader.join();
  close(pair[1]);
  EXPECT_EQ(got.size(), sent.size());
}

// A socket whose peer has gone gives EPIPE: the process is not ended by SIGPIPE, whatever the
// signal's disposition.
TEST(WriteAll, AGoneSocketPeerIsAnErrorNotASignal) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  close(pair[1]);
  EXPECT_FALSE(platform::WriteAll(pair[0], "hello"));
  EXPECT_EQ(errno, EPIPE);
  close(pair[0]);
}

TEST(WriteAll, WritesAFileAndReadsItBackUpToALimit) {
  bbs::BbsDir dir;
  const std::string path = dir.Path("bytes");
  {
    const platform::OwnedFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    EXPECT_TRUE(platform::WriteAll(fd.get(), "0123456789"));
  }
  std::string bytes;
  std::string error;
  ASSERT_TRUE(platform::ReadFileUpTo(path, 4, bytes, error)) << error;
  EXPECT_EQ(bytes, "0123");
  ASSERT_TRUE(platform::ReadFileUpTo(path, 100, bytes, error)) << error;
  EXPECT_EQ(bytes, "0123456789");
  EXPECT_FALSE(platform::ReadFileUpTo(dir.Path("missing"), 100, bytes, error));
  EXPECT_EQ(error, dir.Path("missing") + ": No such file or directory");
}

bool IsOpen(int fd) {
  return fcntl(fd, F_GETFD) >= 0;
}

TEST(OwnedFd, ClosesWhatItOwnsOnceAndGivesUpWhatItReleases) {
  int a = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int b = open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    platform::OwnedFd owner(a);
    platform::OwnedFd moved = std::move(owner);
    EXPECT_FALSE(owner);
    EXPECT_EQ(moved.get(), a);
    moved.Reset(b);
    EXPECT_FALSE(IsOpen(a));
    EXPECT_TRUE(IsOpen(b));
  }
  EXPECT_FALSE(IsOpen(b));
  int c = open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    platform::OwnedFd owner(c);
    EXPECT_EQ(owner.Release(), c);
  }
  EXPECT_TRUE(IsOpen(c));
  close(c);
}

}  // namespace
