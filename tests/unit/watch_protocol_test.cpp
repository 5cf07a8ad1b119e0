// What a door and its watcher say to each other: frames, the screen's changes and every other
// payload.
#include "platform/console/watch_protocol.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace platform::watch {
namespace {

using namespace std::string_literals;

void ExpectSameScreen(const TextScreen& a, const TextScreen& b) {
  EXPECT_EQ(a.Memory(), b.Memory());
  EXPECT_EQ(a.CursorX(), b.CursorX());
  EXPECT_EQ(a.CursorY(), b.CursorY());
  EXPECT_EQ(a.CursorVisible(), b.CursorVisible());
}

// Apply every frame in `wire` to `copy`.
void ApplyAll(std::string wire, TextScreen& copy) {
  while (std::optional<Frame> frame = TakeFrame(wire)) {
    ASSERT_EQ(frame->type, Message::Screen);
    ASSERT_TRUE(ApplyScreen(frame->payload, copy));
  }
  EXPECT_EQ(wire, "");
}

TEST(WatchFrames, SplitAnywhereGiveTheSameFrames) {
  std::string wire;
  AppendFrame(wire, Message::Keys,
              std::string("\x00\x3B"
                          "a\x00",
                          4));
  AppendFrame(wire, Message::Ended, "");
  AppendFrame(wire, Message::Taken, std::string(70000, 'x'));  // cut to the longest payload
  std::string in;
  std::vector<Frame> frames;
  for (char c : wire) {
    in.push_back(c);
    while (std::optional<Frame> frame = TakeFrame(in)) frames.push_back(*frame);
  }
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].type, Message::Keys);
  EXPECT_EQ(frames[0].payload, std::string("\x00\x3B"
                                           "a\x00",
                                           4));
  EXPECT_EQ(frames[1].type, Message::Ended);
  EXPECT_EQ(frames[1].payload, "");
  EXPECT_EQ(frames[2].payload.size(), kMaxPayload);
  EXPECT_EQ(in, "");
}

// The watcher's copy follows the door's screen through random writes, scrolls, cursor moves
// and bells, one frame at a time.
TEST(WatchScreen, CopyFollowsEveryChange) {
  TextScreen door;
  TextScreen copy;
  ScreenSender sender;
  std::mt19937 random(17);
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE(step);
    const int x = static_cast<int>(random() % 80) + 1;
    const int y = static_cast<int>(random() % 25) + 1;
    const unsigned op = random() % 6;
    switch (op) {
      case 0:
        door.SetWord(x, y, static_cast<std::uint16_t>(random()));
        break;
      case 1:
        door.set_attr(static_cast<std::uint8_t>(random()));
        door.Write(std::string(random() % 200, static_cast<char>('A' + random() % 26)));
        break;
      case 2:
        door.Scroll(1, 1, 80, y, static_cast<int>(random() % 5) - 2, 0x1F);
        break;
      case 3:
        door.SetCursorRaw(x, y);
        break;
      case 4:
        door.SetCursorVisible(!door.CursorVisible());
        break;
      case 5:
        door.Write("\a\a");
        break;
    }
    std::string wire;
    sender.AppendChanges(door, wire);
    const std::uint32_t bells_before = copy.Bells();
    ApplyAll(wire, copy);
    ExpectSameScreen(door, copy);
    // Each bell rings on the copy too (the very first frame only brings the screen).
    EXPECT_EQ(copy.Bells() - bells_before, op == 5 && step > 0 ? 2u : 0u);
  }
}

TEST(WatchScreen, OnlyChangesAreSent) {
  TextScreen door;
  ScreenSender sender;
  std::string wire;
  ASSERT_TRUE(sender.AppendChanges(door, wire));
  // The first frame holds every cell: header, one run header, 2000 words.
  EXPECT_EQ(wire.size(), kHeaderBytes + 4 + 4 + 2 * 2000u);

  wire.clear();
  EXPECT_FALSE(sender.AppendChanges(door, wire));
  door.SetWord(10, 10, 0x1E41);
  door.SetWord(10, 10, 0x0720);  // changed and back: nothing to send
  EXPECT_FALSE(sender.AppendChanges(door, wire));
  EXPECT_EQ(wire, "");

  // Two cells two apart go as one run; a cell far away as another.
  door.SetWord(5, 1, 0x1E41);
  door.SetWord(8, 1, 0x1E42);
  door.SetWord(1, 20, 0x1E43);
  ASSERT_TRUE(sender.AppendChanges(door, wire));
  EXPECT_EQ(wire.size(), kHeaderBytes + 4 + (4 + 2 * 4) + (4 + 2 * 1));

  // After Forget (a new watcher) everything again.
  sender.Forget();
  wire.clear();
  ASSERT_TRUE(sender.AppendChanges(door, wire));
  EXPECT_EQ(wire.size(), kHeaderBytes + 4 + 4 + 2 * 2000u);
}

TEST(WatchScreen, MalformedPayloadsAreRefused) {
  const std::string header("\x01\x01\x01\x00", 4);
  const struct {
    const char* name;
    std::string payload;
  } cases[] = {
      {"short header", std::string("\x01\x01", 2)},
      {"run header cut", header + std::string("\x00\x00\x01", 3)},
      {"words missing", header + std::string("\x00\x00\x02\x00\x41\x07", 6)},
      {"first cell past the screen", header + std::string("\xD0\x07\x01\x00\x41\x07", 6)},
      {"run past the screen", header + std::string("\xCF\x07\x02\x00\x41\x07\x41\x07", 8)},
      {"count that wraps", header + std::string("\x01\x00\xFF\xFF", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextScreen copy;
    EXPECT_FALSE(ApplyScreen(c.payload, copy));
  }
}

TEST(WatchMessages, HelloAndInfoRoundTrip) {
  const Hello hello{kVersion, Mode::Take, "/dev/pts/7"};
  const std::optional<Hello> read = DecodeHello(EncodeHello(hello));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->mode, Mode::Take);
  EXPECT_EQ(read->terminal, "/dev/pts/7");
  EXPECT_FALSE(DecodeHello(std::string("\x01\x03", 2)));  // no such mode
  EXPECT_FALSE(DecodeHello("\x01"));

  DoorInfo info;
  info.program = "setupdoor";
  info.caller = std::string("J\x00hn \x1b[2J", 10);  // a NUL cuts the field, ESC stays a byte
  info.node = 2;
  info.link = "telnet:fd:3";
  info.minutes_left = 61;
  info.since = 1798000000;
  info.charset = "utf-8";
  const std::string wire = EncodeInfo(info);
  // The fields an earlier watcher reads stay where they were, the new ones after them.
  EXPECT_EQ(wire,
            "setupdoor\0J\0"
            "2\0telnet:fd:3\0"
            "61\0"
            "1798000000\0\0utf-8"s);
  const std::optional<DoorInfo> back = DecodeInfo(wire);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->program, "setupdoor");
  EXPECT_EQ(back->caller, "J");
  EXPECT_EQ(back->node, 2);
  EXPECT_EQ(back->link, "telnet:fd:3");
  EXPECT_EQ(back->minutes_left, 61);
  EXPECT_EQ(back->since, 1798000000);
  EXPECT_EQ(back->watched_by, "");
  EXPECT_EQ(back->charset, "utf-8");
  EXPECT_FALSE(DecodeInfo(std::string("a\0b", 3)));

  // Empty fields keep their places (an empty first field once swallowed the next separator).
  const std::optional<DoorInfo> empty = DecodeInfo(EncodeInfo(DoorInfo{}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->minutes_left, -1);
  EXPECT_EQ(empty->node, std::nullopt);
}

// What a door of an earlier release sends (its working directory where the node number now
// is, no charset) and what a later one may add: each read for what it says.
TEST(WatchMessages, InfoOfEarlierAndLaterDoorsIsRead) {
  const struct {
    const char* name;
    std::string wire;
    std::optional<std::uint16_t> node;
    const char* charset;
  } cases[] = {
      {"earlier: a node directory, seven fields",
       "logondoor\0Ann\0/tmp/tavrin-node.x1\0COM1 38400\0"
       "5\0"
       "99\0"s,
       {},
       ""},
      {"earlier: an empty node directory",
       "logondoor\0Ann\0\0COM1\0"
       "5\0"
       "99\0"s,
       {},
       ""},
      {"a node beyond 65535 is none",
       "d\0A\0"
       "70000\0l\0"
       "5\0"
       "99\0\0cp437"s,
       {},
       "cp437"},
      {"later: fields after the charset",
       "d\0A\0"
       "0\0l\0"
       "5\0"
       "99\0\0cp437\0new"s,
       0, "cp437"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<DoorInfo> info = DecodeInfo(c.wire);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->node, c.node);
    EXPECT_EQ(info->charset, c.charset);
    EXPECT_EQ(info->minutes_left, 5);
    EXPECT_EQ(info->since, 99);
  }
}

TEST(WatchMessages, VersionIsOneByte) {
  EXPECT_EQ(DecodeVersion(EncodeVersion(7)), 7);
  EXPECT_EQ(EncodeVersion(kVersion), std::string(1, static_cast<char>(kVersion)));
  EXPECT_FALSE(DecodeVersion(""));
  EXPECT_FALSE(DecodeVersion("12"));
}

// Keys, the busy answer and a take-over: each payload read back as it was written, the busy
// answer exactly as a watcher of an earlier tavrin reads it (who, NUL, the seconds).
TEST(WatchMessages, KeysBusyAndTakenRoundTrip) {
  const PcKey keys[] = {PcKey::Char('a'), PcKey::Extended(0x3B), PcKey::Char(0x82),
                        PcKey::Char(0x1B)};
  const std::string wire = EncodeKeys(keys);
  EXPECT_EQ(wire, std::string("a\0\0\x3B\x82\0\x1B\0", 8));
  EXPECT_EQ(DecodeKeys(wire), std::vector<PcKey>(std::begin(keys), std::end(keys)));
  EXPECT_EQ(DecodeKeys(wire + "z"), std::vector<PcKey>(std::begin(keys), std::end(keys)))
      << "an odd byte at the end is no key";

  const std::string busy = EncodeBusy({"sysop (pid 42) on /dev/pts/3", 1798000000});
  EXPECT_EQ(busy, std::string("sysop (pid 42) on /dev/pts/3\0"
                              "1798000000",
                              39));
  EXPECT_EQ(DecodeBusy(busy).who, "sysop (pid 42) on /dev/pts/3");
  EXPECT_EQ(DecodeBusy(busy).since, 1798000000);
  EXPECT_EQ(DecodeBusy("someone").who, "someone");
  EXPECT_EQ(DecodeBusy("someone").since, 0) << "no time given";
  EXPECT_EQ(DecodeBusy(std::string("x\0soon", 6)).since, 0) << "no number";

  EXPECT_EQ(DecodeTaken(EncodeTaken("root (pid 7)")), "root (pid 7)");
}

}  // namespace
}  // namespace platform::watch
