// The telnet protocol of a `telnet:` link, as a pure byte filter: raw bytes from the peer in,
// data bytes and negotiation answers out; data to the peer in, escaped bytes out. It keeps its
// parse state between calls, so a command may be split across any packet boundaries.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

namespace telnet {
inline constexpr std::uint8_t kIac = 255;   // interpret as command
inline constexpr std::uint8_t kDont = 254;  // please stop using the option
inline constexpr std::uint8_t kDo = 253;    // please use the option
inline constexpr std::uint8_t kWont = 252;  // I will not use the option
inline constexpr std::uint8_t kWill = 251;  // I will use the option
inline constexpr std::uint8_t kSb = 250;    // subnegotiation begins
inline constexpr std::uint8_t kSe = 240;    // subnegotiation ends
inline constexpr std::uint8_t kBinary = 0;  // 8-bit transmission
inline constexpr std::uint8_t kEcho = 1;    // the server echoes
inline constexpr std::uint8_t kSga = 3;     // suppress go-ahead: character at a time
}  // namespace telnet

// Enter comes as CR LF or CR NUL, written by the client in one piece; a byte that comes this
// long after the CR is a key of its own (NUL 48h, the Up key of a DOS terminal). More than a
// split segment or a terminal server's character at 300 bit/s (33 ms) takes, less than the
// time between two keys a person types.
inline constexpr std::chrono::milliseconds kCrPartnerGap{50};

class TelnetFilter {
 public:
  // What the server sends when the session starts: IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD,
  // IAC WILL BINARY, IAC DO BINARY. Only the first call gives them; later calls give nothing.
  std::vector<std::uint8_t> Start();

  // What the server sends when it lets the session go with the line still open, so that
  // whoever reads the line after the door finds the telnet modes as they were: IAC WONT BINARY
  // when this end's binary transmission is on, IAC DONT BINARY when the peer's is (a peer
  // that had it on before does not answer Start()'s offer, so it stays on). Only the first
  // call gives them.
  std::vector<std::uint8_t> Stop();

  // Take bytes as they came from the peer. Data bytes are appended to `data` (IAC IAC as one
  // FFh; outside binary mode a CR LF or CR NUL as one CR); commands and subnegotiations are
  // dropped; the answers that option requests call for are appended to `replies`, to be sent
  // to the peer as they stand.
  void Receive(std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& data,
               std::vector<std::uint8_t>& replies);
  // The peer sent nothing for kCrPartnerGap or more: the next byte does not follow a CR
  // directly.
  void Pause() { after_cr_ = false; }

  // Append `data` to `out` ready for the wire: every FFh doubled.
  static void Escape(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);

 private:
  enum class Parse : std::uint8_t {
    Data,    // ordinary bytes
    Iac,     // after IAC
    Option,  // after IAC WILL/WONT/DO/DONT, the option byte comes next
    Sub,     // inside IAC SB ... (dropped)
    SubIac,  // IAC inside a subnegotiation
  };
  // Where each side of an option stands (the option's state as each end sees it).
  enum class Side : std::uint8_t { No, Yes, WantYes };

  void Negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& replies);
  void Data(std::uint8_t b, std::vector<std::uint8_t>& data);

  Parse parse_ = Parse::Data;
  std::uint8_t verb_ = 0;  // WILL/WONT/DO/DONT waiting for its option byte
  // The last data byte was a CR outside binary mode: a LF or NUL directly after it is dropped.
  bool after_cr_ = false;
  bool started_ = false;
  std::array<Side, 256> us_{};            // options this end performs (answers to DO/DONT)
  std::array<Side, 256> him_{};           // options the peer performs (answers to WILL/WONT)
  std::array<bool, 256> refused_do_{};    // a DO we cannot honour has been answered once
  std::array<bool, 256> refused_will_{};  // a WILL we do not want has been answered once
};

}  // namespace platform
