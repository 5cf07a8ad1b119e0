// The RemoteAccess records as raw bytes, with their fields read and written in place at fixed
// offsets (little-endian integers, length-prefixed strings). Bytes that no field names are
// carried through unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace door {

struct U8Field {
  std::size_t offset;
};
struct BoolField {
  std::size_t offset;
};
struct U16Field {
  std::size_t offset;
};
struct I16Field {
  std::size_t offset;
};
struct U32Field {
  std::size_t offset;
};
struct I32Field {
  std::size_t offset;
};
// string[capacity]: a length byte, then `capacity` bytes of which the first `length` are text.
struct StringField {
  std::size_t offset;
  std::size_t capacity;
};

template <std::size_t Size>
struct RawRecord {
  static constexpr std::size_t kSize = Size;
  std::array<std::uint8_t, Size> bytes{};

  std::uint8_t Get(U8Field f) const { return bytes[f.offset]; }
  bool Get(BoolField f) const { return bytes[f.offset] != 0; }
  std::uint16_t Get(U16Field f) const {
    return static_cast<std::uint16_t>(bytes[f.offset] | (bytes[f.offset + 1] << 8));
  }
  std::int16_t Get(I16Field f) const { return static_cast<std::int16_t>(Get(U16Field{f.offset})); }
  std::uint32_t Get(U32Field f) const {
    return static_cast<std::uint32_t>(bytes[f.offset]) |
           static_cast<std::uint32_t>(bytes[f.offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[f.offset + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[f.offset + 3]) << 24;
  }
  std::int32_t Get(I32Field f) const { return static_cast<std::int32_t>(Get(U32Field{f.offset})); }
  // The text of a string field; a length byte beyond the capacity is taken as the capacity.
  std::string Get(StringField f) const {
    std::size_t length = bytes[f.offset];
    if (length > f.capacity) length = f.capacity;
    return std::string(reinterpret_cast<const char*>(&bytes[f.offset + 1]), length);
  }

  void Set(U8Field f, std::uint8_t v) { bytes[f.offset] = v; }
  void Set(BoolField f, bool v) { bytes[f.offset] = v ? 1 : 0; }
  void Set(U16Field f, std::uint16_t v) {
    bytes[f.offset] = static_cast<std::uint8_t>(v);
    bytes[f.offset + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  void Set(I16Field f, std::int16_t v) { Set(U16Field{f.offset}, static_cast<std::uint16_t>(v)); }
  void Set(U32Field f, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i)
      bytes[f.offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void Set(I32Field f, std::int32_t v) { Set(U32Field{f.offset}, static_cast<std::uint32_t>(v)); }
  // Store text cut to the capacity; the bytes after the text are left as they were.
  void Set(StringField f, std::string_view text) {
    std::size_t length = text.size() < f.capacity ? text.size() : f.capacity;
    bytes[f.offset] = static_cast<std::uint8_t>(length);
    for (std::size_t i = 0; i < length; ++i)
      bytes[f.offset + 1 + i] = static_cast<std::uint8_t>(text[i]);
  }
};

// The first 6331 bytes of CONFIG.RA.
struct RaConfigRecord : RawRecord<6331> {
  static constexpr U16Field Version{0};
  static constexpr StringField SystemPath{1056, 60};
  static constexpr I16Field InactivitySeconds{1479};
  static constexpr U8Field StatusFore{1545};
  static constexpr U8Field StatusBack{1546};
};

// The one 2363-byte record of EXITINFO.BBS. The caller's user record lies inside it from
// offset 241 (UserRecord below).
struct ExitInfoRecord : RawRecord<2363> {
  static constexpr U16Field BaudRate{0};
  static constexpr I32Field TotalCalls{2};
  static constexpr StringField LastCaller{6, 35};
  static constexpr U8Field EventStatus{1257};
  static constexpr StringField EventStartTime{1258, 5};
  static constexpr U8Field EventErrorLevel{1264};
  static constexpr U16Field MinutesLeft{1293};
  static constexpr U16Field KbDownloadLimit{1305};
  static constexpr BoolField NextOn{1972};
  static constexpr BoolField EmsiEstablished{1973};
  static constexpr StringField EmsiRequests{2097, 40};
  static constexpr StringField EmsiSoftware{2138, 40};
  static constexpr StringField PageReason{2182, 80};
  static constexpr U8Field StatusLinePage{2263};
};

// Fields of the caller's user record, at their offsets in ExitInfoRecord (user offset + 241).
namespace UserRecord {
inline constexpr std::size_t kBase = 241;
inline constexpr StringField Name{kBase + 0, 35};
inline constexpr StringField Location{kBase + 36, 25};
inline constexpr StringField Handle{kBase + 266, 35};
inline constexpr StringField Comment{kBase + 302, 80};
inline constexpr StringField DataPhone{kBase + 387, 15};
inline constexpr StringField VoicePhone{kBase + 403, 15};
inline constexpr StringField LastTime{kBase + 419, 5};
inline constexpr StringField LastDate{kBase + 425, 8};
inline constexpr U8Field Attribute{kBase + 434};   // bit 3: ANSI
inline constexpr U8Field Attribute2{kBase + 435};  // bit 1: AVATAR
inline constexpr U8Field FlagsA{kBase + 436};
inline constexpr U8Field FlagsB{kBase + 437};
inline constexpr U8Field FlagsC{kBase + 438};  // 679: options 1..8
inline constexpr U8Field FlagsD{kBase + 439};  // 680: options 9..16
inline constexpr I32Field Credit{kBase + 440};
inline constexpr U16Field MsgsPosted{kBase + 448};
inline constexpr U16Field Security{kBase + 450};
inline constexpr I32Field LastRead{kBase + 452};
inline constexpr I32Field TimesCalled{kBase + 456};
inline constexpr I32Field Uploads{kBase + 460};
inline constexpr I32Field Downloads{kBase + 464};
inline constexpr I32Field UploadsK{kBase + 468};
inline constexpr I32Field DownloadsK{kBase + 472};
inline constexpr U32Field KbDownloadedToday{kBase + 476};
inline constexpr I16Field MinutesUsedToday{kBase + 480};
inline constexpr U16Field Group{kBase + 485};
inline constexpr StringField FirstDate{kBase + 887, 8};
inline constexpr StringField BirthDate{kBase + 896, 8};
}  // namespace UserRecord

// MODEM.RA: only its first byte is read.
struct ModemRecord {
  std::uint8_t ComPort = 0;  // 1 = COM1; the FOSSIL port is ComPort - 1
};

}  // namespace door
