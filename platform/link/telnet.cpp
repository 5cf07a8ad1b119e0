#include "platform/link/telnet.h"

namespace platform {
namespace {

using namespace telnet;

// Options this end performs when asked: 8-bit data, suppress go-ahead, server echo.
bool WeAgreeToDo(std::uint8_t option) {
  return option == kBinary || option == kSga || option == kEcho;
}

// Options we let the peer perform. Not ECHO: a client that echoes as well as the server would
// show every key twice.
bool WeAgreeToLet(std::uint8_t option) {
  return option == kBinary || option == kSga;
}

void Put(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t option) {
  out.push_back(kIac);
  out.push_back(verb);
  out.push_back(option);
}

}  // namespace

std::vector<std::uint8_t> TelnetFilter::Start() {
  std::vector<std::uint8_t> offer;
  if (started_) return offer;
  started_ = true;
  for (std::uint8_t option : {kEcho, kSga, kBinary}) {
    if (us_[option] != Side::No) continue;
    us_[option] = Side::WantYes;
    Put(offer, kWill, option);
  }
  // 8-bit data from the client too, so that a strict client neither strips nor withholds the
  // high bit of a key. A refusal leaves the session as it is.
  if (him_[kBinary] == Side::No) {
    him_[kBinary] = Side::WantYes;
    Put(offer, kDo, kBinary);
  }
  return offer;
}

std::vector<std::uint8_t> TelnetFilter::Stop() {
  std::vector<std::uint8_t> back;
  if (us_[kBinary] == Side::Yes) Put(back, kWont, kBinary);
  if (him_[kBinary] == Side::Yes) Put(back, kDont, kBinary);
  us_[kBinary] = him_[kBinary] = Side::No;
  return back;
}

void TelnetFilter::Receive(std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& data,
                           std::vector<std::uint8_t>& replies) {
  for (std::uint8_t b : raw) {
    switch (parse_) {
      case Parse::Data:
        if (b == kIac) {
          parse_ = Parse::Iac;
        } else {
          Data(b, data);
        }
        break;
      case Parse::Iac:
        parse_ = Parse::Data;
        if (b == kIac) {
          Data(b, data);
        } else if (b == kSb) {
          parse_ = Parse::Sub;
        } else if (b >= kWill && b <= kDont) {
          verb_ = b;
          parse_ = Parse::Option;
        }
        // Any other command (NOP, GA, AYT, a stray SE, ...) is dropped.
        break;
      case Parse::Option:
        parse_ = Parse::Data;
        Negotiate(verb_, b, replies);
        break;
      case Parse::Sub:
        if (b == kIac) parse_ = Parse::SubIac;
        break;
      case Parse::SubIac:
        if (b == kSe) {
          parse_ = Parse::Data;
        } else if (b == kIac) {
          parse_ = Parse::Sub;  // an escaped FFh inside the subnegotiation
        } else {
          // A command inside a subnegotiation: the peer never closed it. Take the
          // subnegotiation as ended and the command as a command, so input is not lost.
          parse_ = Parse::Iac;
          Receive(std::span<const std::uint8_t>(&b, 1), data, replies);
        }
        break;
    }
  }
}

void TelnetFilter::Data(std::uint8_t b, std::vector<std::uint8_t>& data) {
  // Enter comes as CR LF or CR NUL; the door wants the CR alone. In binary mode every byte is
  // data: there is no such pair.
  if (after_cr_ && (b == '\n' || b == 0)) {
    after_cr_ = false;
    return;
  }
  after_cr_ = b == '\r' && him_[kBinary] != Side::Yes;
  data.push_back(b);
}

// Answers follow the state of each option, so a request that does not change it gets no
// answer and two ends can never ping-pong the same request; an option we refuse is refused once.
void TelnetFilter::Negotiate(std::uint8_t verb, std::uint8_t option,
                             std::vector<std::uint8_t>& replies) {
  // DO and DONT ask about what this end performs, WILL and WONT about what the peer does.
  const bool about_us = verb == kDo || verb == kDont;
  std::array<Side, 256>& side = about_us ? us_ : him_;
  std::array<bool, 256>& refused = about_us ? refused_do_ : refused_will_;
  const std::uint8_t yes = about_us ? kWill : kDo;
  const std::uint8_t no = about_us ? kWont : kDont;
  if (verb == kDont || verb == kWont) {
    if (side[option] == Side::Yes) Put(replies, no, option);
    side[option] = Side::No;
    return;
  }
  if (side[option] == Side::WantYes) {
    side[option] = Side::Yes;  // the answer to our own offer or request
  } else if (side[option] == Side::No) {
    if (about_us ? WeAgreeToDo(option) : WeAgreeToLet(option)) {
      side[option] = Side::Yes;
      Put(replies, yes, option);
    } else if (!refused[option]) {
      refused[option] = true;
      Put(replies, no, option);
    }
  }
}

void TelnetFilter::Escape(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
  out.reserve(out.size() + data.size());
  for (std::uint8_t b : data) {
    out.push_back(b);
    if (b == kIac) out.push_back(kIac);
  }
}

}  // namespace platform
