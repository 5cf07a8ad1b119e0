// What a door and the sysop's watcher (`tavrin watch`) say to each other over the door's
// socket. Every message is a frame: its type (one byte), the payload's length (two bytes, low
// byte first) and the payload.
//
// The door sends the cells of its text screen, not terminal bytes: the watcher mirrors them on
// its own terminal with the console's own code, for whatever terminal it is, and the door does
// no terminal work for it. Keys come back already decoded as PC keys, in their own frames on
// their own socket, so they never meet the caller's bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_screen.h"

namespace platform::watch {

inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderBytes = 3;
inline constexpr std::size_t kMaxPayload = 0xFFFF;

enum class Message : std::uint8_t {
  // watcher -> door
  kHello = 1,  // version, Mode, then the watcher's terminal name
  kKeys = 2,   // PC keys, two bytes each: character, scan code (0 + scan for extended keys)
  // door -> watcher
  kInfo = 16,    // DoorInfo fields
  kBusy = 17,    // someone else watches: who, NUL, since (Unix seconds)
  kScreen = 18,  // what changed on the screen (ScreenSender)
  kTaken = 19,   // another watcher took over: who
  kEnded = 20,   // the door has ended
};

enum class Mode : std::uint8_t {
  kInfo = 0,    // only ask what the door is
  kAttach = 1,  // become the door's console, unless someone else is
  kTake = 2,    // become the door's console, taking over from anyone else
};

struct Frame {
  Message type{};
  std::string payload;
};

// Append one frame (payloads longer than kMaxPayload are cut).
void AppendFrame(std::string& out, Message type, std::string_view payload);
// Take the first whole frame off the front of `in`; nothing while it is not all there.
std::optional<Frame> TakeFrame(std::string& in);

struct Hello {
  std::uint8_t version = kVersion;
  Mode mode = Mode::kInfo;
  std::string terminal;  // the watcher's terminal device, for "who is attached"
};
std::string EncodeHello(const Hello& hello);
std::optional<Hello> DecodeHello(std::string_view payload);

// What `tavrin watch` lists of a door.
struct DoorInfo {
  std::string program;
  std::string caller;  // code page 437, as in the user record
  std::string node;    // the node directory (the door's working directory)
  std::string link;
  int minutes_left = -1;   // -1: not known yet
  long long since = 0;     // start, Unix seconds
  std::string watched_by;  // empty: nobody
};
std::string EncodeInfo(const DoorInfo& info);
std::optional<DoorInfo> DecodeInfo(std::string_view payload);

// The door's side of the mirror: what the watcher has been sent, so that only changes go.
class ScreenSender {
 public:
  ScreenSender() { Forget(); }
  // The watcher knows nothing yet: the next frame holds every cell.
  void Forget();
  // Append a kScreen frame with what changed since the last one; false, and nothing appended,
  // when nothing did.
  bool AppendChanges(const TextScreen& screen, std::string& out);

 private:
  std::array<std::uint16_t, kScreenColumns * kScreenRows> sent_{};
  bool known_ = false;
  std::uint64_t version_ = 0;
  std::uint32_t bells_ = 0;
  int cursor_x_ = 0;
  int cursor_y_ = 0;
  bool cursor_visible_ = false;
};

// The watcher's side: apply a kScreen payload to its copy of the screen. False when the
// payload is malformed (the copy may then be half updated).
bool ApplyScreen(std::string_view payload, TextScreen& screen);

}  // namespace platform::watch
