// What a door and its watcher read from each other's socket, fed anything a peer may send.
//
// Input: byte 0 seeds where the stream is cut into reads; the rest is the stream. The frames
// must not depend on where the reads fall; no payload decoder may crash or put the cursor off
// the screen; a DoorInfo that decodes must encode back to what decodes the same. The same bytes,
// taken as changes to a door's screen, must reach a watcher's copy cell for cell through the
// door's sender.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console/watch_protocol.h"
#include "platform/text_screen.h"

namespace {

namespace watch = platform::watch;
using platform::TextScreen;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "watch_protocol_fuzz: %s\n", what);
  std::abort();
}

std::vector<watch::Frame> Frames(const std::string& stream, std::uint8_t seed) {
  std::vector<watch::Frame> frames;
  std::string in;
  std::size_t at = 0;
  std::uint32_t state = seed | 1u;
  while (at < stream.size()) {
    state = state * 1103515245u + 12345u;
    const std::size_t piece = seed == 0 ? stream.size() : 1 + (state >> 16) % 97;
    in.append(stream, at, piece);
    at += piece;
    while (std::optional<watch::Frame> frame = watch::TakeFrame(in)) frames.push_back(*frame);
  }
  return frames;
}

void CheckPayloads(const std::vector<watch::Frame>& frames) {
  TextScreen copy;
  for (const watch::Frame& frame : frames) {
    watch::DecodeHello(frame.payload);
    watch::DecodeVersion(frame.payload);
    if (const std::optional<watch::DoorInfo> info = watch::DecodeInfo(frame.payload)) {
      const std::optional<watch::DoorInfo> again = watch::DecodeInfo(watch::EncodeInfo(*info));
      if (!again || again->program != info->program || again->caller != info->caller ||
          again->node != info->node || again->link != info->link ||
          again->minutes_left != info->minutes_left || again->since != info->since ||
          again->watched_by != info->watched_by || again->charset != info->charset) {
        Fail("door info that does not survive encoding");
      }
    }
    watch::ApplyScreen(frame.payload, copy);
    if (copy.CursorX() < 1 || copy.CursorX() > platform::kScreenColumns || copy.CursorY() < 1 ||
        copy.CursorY() > platform::kScreenRows) {
      Fail("a cursor off the screen");
    }
  }
}

// Every four bytes change the door's screen (a cell, the cursor, a bell) and send the changes.
void CheckSender(const std::uint8_t* data, std::size_t size) {
  TextScreen door;
  TextScreen copy;
  watch::ScreenSender sender;
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    const int x = data[i] % platform::kScreenColumns + 1;
    const int y = data[i + 1] % platform::kScreenRows + 1;
    const auto word = static_cast<std::uint16_t>(data[i + 2] | data[i + 3] << 8);
    switch (data[i] >> 6) {
      case 0:
      case 1:
        door.SetWord(x, y, word);
        break;
      case 2:
        door.SetCursorRaw(x, y);
        door.SetCursorVisible((word & 1) != 0);
        break;
      case 3:
        door.Write("\a");
        break;
    }
    std::string wire;
    sender.AppendChanges(door, wire);
    while (std::optional<watch::Frame> frame = watch::TakeFrame(wire)) {
      if (frame->type != watch::Message::Screen || !watch::ApplyScreen(frame->payload, copy)) {
        Fail("the sender's own frame does not apply");
      }
    }
    if (!wire.empty()) Fail("half a frame from the sender");
    if (copy.Memory() != door.Memory() || copy.CursorX() != door.CursorX() ||
        copy.CursorY() != door.CursorY() || copy.CursorVisible() != door.CursorVisible()) {
      Fail("the watcher's copy differs from the door's screen");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<watch::Frame> whole = Frames(stream, 0);
  const std::vector<watch::Frame> split = Frames(stream, data[0]);
  if (whole.size() != split.size()) Fail("frames depend on where the reads fall");
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (whole[i].type != split[i].type || whole[i].payload != split[i].payload) {
      Fail("frames depend on where the reads fall");
    }
  }
  CheckPayloads(whole);
  CheckSender(data + 1, size - 1);
  return 0;
}
