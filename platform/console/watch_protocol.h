// What a door and the sysop's watcher (`tavrin watch`) say to each other over the door's
// socket. Every message is a frame: its type (one byte), the payload's length (two bytes, low
// byte first) and the payload.
//
// The door sends the cells of its text screen, not terminal bytes: the watcher mirrors them on
// its own terminal with the console's own code, for whatever terminal it is, and the door does
// no terminal work for it. Keys come back already decoded as PC keys, in their own frames on
// their own socket, so they never meet the caller's bytes.
//
// Versions: the watcher's hello says which version it speaks, and a door that speaks another
// answers with its own (Message::Version) and closes, so that the watcher can say so in a
// line. Within a version a payload only ever grows at its end: the door's Info gained the node
// number (in the field where doors once sent their working directory) and the charset, and a
// watcher reads the fields it knows and ignores the rest, so that an earlier watcher still
// lists a later door and a later watcher an earlier one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc_keys.h"
#include "platform/text_screen.h"

namespace platform::watch {

inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderBytes = 3;
inline constexpr std::size_t kMaxPayload = 0xFFFF;

// Each message's payload, and the functions that encode and decode it:
enum class Message : std::uint8_t {
  // watcher -> door
  Hello = 1,  // Hello: version, Mode, then the watcher's terminal name
  Keys = 2,   // PC keys, kKeyBytes each: character, scan code (EncodeKeys)
  // door -> watcher
  Info = 16,     // DoorInfo: its fields, NUL between them
  Busy = 17,     // Busy, someone else watches: who, NUL, since (Unix seconds)
  Screen = 18,   // what changed on the screen (ScreenSender, ApplyScreen)
  Taken = 19,    // another watcher took over: who, as text (EncodeTaken)
  Ended = 20,    // the door has ended: no payload
  Version = 21,  // the hello's version is not the door's: the door's (one byte, EncodeVersion)
};

enum class Mode : std::uint8_t {
  Info = 0,    // only ask what the door is
  Attach = 1,  // become the door's console, unless someone else is
  Take = 2,    // become the door's console, taking over from anyone else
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
  Mode mode = Mode::Info;
  std::string terminal;  // the watcher's terminal device, for "who is attached"
};
std::string EncodeHello(const Hello& hello);
std::optional<Hello> DecodeHello(std::string_view payload);

// Keys: the character and the scan code of each, the scan code 0 for an ordinary key.
inline constexpr std::size_t kKeyBytes = 2;
std::string EncodeKeys(std::span<const PcKey> keys);
// An odd byte at the end is no key and is dropped.
std::vector<PcKey> DecodeKeys(std::string_view payload);

// Busy: who watches the door already, and since when.
struct Busy {
  std::string who;
  long long since = 0;  // Unix seconds; 0 when the door did not say
};
std::string EncodeBusy(const Busy& busy);
Busy DecodeBusy(std::string_view payload);

// Taken: who took the door over.
std::string EncodeTaken(std::string_view who);
std::string DecodeTaken(std::string_view payload);

// Version: the version the door speaks.
std::string EncodeVersion(std::uint8_t version);
// Nothing when the payload is not one byte.
std::optional<std::uint8_t> DecodeVersion(std::string_view payload);

// What `tavrin watch` lists of a door. On the wire, NUL between the fields, in this order.
struct DoorInfo {
  std::string program;
  std::string caller;                 // code page 437, as in the user record
  std::optional<std::uint16_t> node;  // the BBS's node number; none when the door was not told
  std::string link;                   // the caller's link as the door was given it
  int minutes_left = -1;              // -1: not known yet
  long long since = 0;                // start, Unix seconds
  std::string watched_by;             // empty: nobody
  std::string charset;                // the caller's charset; empty: not said
};
std::string EncodeInfo(const DoorInfo& info);
std::optional<DoorInfo> DecodeInfo(std::string_view payload);

// The door's side of the mirror: what the watcher has been sent, so that only changes go.
class ScreenSender {
 public:
  ScreenSender() { Forget(); }
  // The watcher knows nothing yet: the next frame holds every cell.
  void Forget();
  // Append a Screen frame with what changed since the last one; false, and nothing appended,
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

// The watcher's side: apply a Screen payload to its copy of the screen. False when the
// payload is malformed (the copy may then be half updated).
bool ApplyScreen(std::string_view payload, TextScreen& screen);

}  // namespace platform::watch
