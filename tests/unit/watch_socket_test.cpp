// The watch socket as both ends use it: its name, reaching it, a dead door's socket told from
// a live one and from anything else at its path, and what a peer says made safe to show.
#include "platform/console/watch_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "tests/support/bbs_fixture.h"

namespace platform {
namespace {

TEST(WatchSocketName, OnlyPidDotSockNames) {
  const struct {
    const char* name;
    pid_t pid;
  } cases[] = {{"123.sock", 123}, {"1.sock", 1},          {"0123.sock", 0}, {"0.sock", 0},
               {"-1.sock", 0},    {"12a.sock", 0},        {".sock", 0},     {"123", 0},
               {"123.sock.x", 0}, {"99999999999.sock", 0}};
  for (const auto& c : cases) EXPECT_EQ(WatchSocketPid(c.name), c.pid) << c.name;
  EXPECT_EQ(WatchSocketPath("/run/tavrin", 42), "/run/tavrin/42.sock");
}

// A socket that is listened on, one whose listener has gone, and what is no socket of this
// user: only the dead one is a dead door's.
TEST(WatchSocket, OnlyASocketNobodyListensOnIsDead) {
  bbs::BbsDir dir;
  const std::string live = WatchSocketPath(dir.path(), 1);
  const std::string dead = WatchSocketPath(dir.path(), 2);
  const auto bound = [](const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::optional<sockaddr_un> address = WatchSocketAddress(path);
    EXPECT_TRUE(address);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address), 0);
    return fd;
  };
  const int listener = bound(live);
  ASSERT_EQ(listen(listener, 1), 0);
  close(bound(dead));  // bound, never listened on, closed: as a killed door leaves it
  dir.WriteText("3.sock", "a file in a socket's place");

  OwnedFd fd;
  EXPECT_EQ(ConnectWatchSocket(live, fd), Reach::Connected);
  EXPECT_TRUE(fd);
  EXPECT_EQ(ConnectWatchSocket(dead, fd), Reach::Refused);
  EXPECT_EQ(ConnectWatchSocket(dir.Path("4.sock"), fd), Reach::Failed);

  EXPECT_FALSE(DeadWatchSocket(live, geteuid()));
  EXPECT_TRUE(DeadWatchSocket(dead, geteuid()));
  EXPECT_FALSE(DeadWatchSocket(dead, geteuid() + 1)) << "another user's";
  EXPECT_FALSE(DeadWatchSocket(dir.Path("3.sock"), geteuid())) << "not a socket";
  EXPECT_FALSE(DeadWatchSocket(dir.Path("4.sock"), geteuid())) << "nothing there";
  EXPECT_FALSE(WatchSocketAddress(dir.path() + "/" + std::string(200, 'x')));
  close(listener);
}

// Who holds a listening socket, told without connecting: this process for its own, not for
// one a child listens on (which the child holds), nothing to tell where nobody listens.
TEST(WatchSocket, ListenerHolderIsTheProcessThatHoldsTheListeningSocket) {
  bbs::BbsDir dir;
  const auto listening = [](const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::optional<sockaddr_un> address = WatchSocketAddress(path);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address), 0);
    EXPECT_EQ(listen(fd, 1), 0);
    return fd;
  };
  const std::string own = WatchSocketPath(dir.path(), 1);
  const int own_fd = listening(own);
  if (ListenerHolder(own, getpid()) == Holder::Unknown) {
    close(own_fd);
    GTEST_SKIP() << "the kernel's socket diagnostics do not answer here";
  }
  EXPECT_EQ(ListenerHolder(own, getpid()), Holder::Yes);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const std::string childs = WatchSocketPath(dir.path(), 2);
  const pid_t child = fork();
  if (child == 0) {
    close(own_fd);
    listening(childs);
    const char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(ListenerHolder(childs, child), Holder::Yes);
  EXPECT_EQ(ListenerHolder(childs, getpid()), Holder::No) << "held by the child alone";
  EXPECT_EQ(ListenerHolder(own, child), Holder::No);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(ListenerHolder(childs, getpid()), Holder::Unknown) << "nobody listens any more";
  dir.WriteText("3.sock", "a file in a socket's place");
  EXPECT_EQ(ListenerHolder(dir.Path("3.sock"), getpid()), Holder::No);
  close(own_fd);
  close(ready[0]);
  close(ready[1]);
}

TEST(PrintableText, KeepsTextAndShowsEveryControlAsAQuestionMark) {
  const struct {
    std::string said;
    std::string shown;
  } cases[] = {
      {"/dev/pts/7", "/dev/pts/7"},
      {"/srv/bbs/n\xC5\x93ud", "/srv/bbs/n\xC5\x93ud"},  // UTF-8 as it is
      {"a\x1b[2Jb", "a?[2Jb"},
      {"bell\a, tab\t, DEL\x7F", "bell?, tab?, DEL?"},
      {std::string("NUL\0.", 5), "NUL?."},
      {"C1 CSI \xC2\x9B"
       "2J",
       "C1 CSI ?2J"},
      {"8-bit CSI \x9B"
       "2J",
       "8-bit CSI ?2J"},
      {"cut \xE2\x96", "cut ??"},
      {"surrogate \xED\xA0\x80", "surrogate ?"},
  };
  for (const auto& c : cases) EXPECT_EQ(PrintableText(c.said), c.shown) << c.said;
}

}  // namespace
}  // namespace platform
