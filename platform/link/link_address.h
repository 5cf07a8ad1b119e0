// DOOR_COM<P>: where the caller of FOSSIL port P is. The one reading of the variable: the link
// drivers open what it names, and whatever else must know the caller's line (the console
// guard, error reporting, hang-up) asks for the line's identity here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/link/file_identity.h"

namespace platform {

// FOSSIL ports a link can serve: MODEM.RA's port byte, 1 = COM1.
inline constexpr int kFirstPort = 1;
inline constexpr int kLastPort = 255;

struct LinkAddress {
  enum class Form { Stdio, Descriptor, Tcp, Device };
  Form form = Form::Stdio;
  bool telnet = false;
  int fd = -1;       // Descriptor
  std::string host;  // Tcp
  std::string port;  // Tcp
  std::string path;  // Device

  static LinkAddress OnStdio(bool telnet = false) {
    LinkAddress address;
    address.telnet = telnet;
    return address;
  }
  static LinkAddress OnDescriptor(int fd, bool telnet = false) {
    LinkAddress address;
    address.form = Form::Descriptor;
    address.telnet = telnet;
    address.fd = fd;
    return address;
  }
  bool operator==(const LinkAddress&) const = default;
};

// The DOOR_COM<P> value of `address`, which ParseLinkAddress reads back as it is.
std::string LinkAddressText(const LinkAddress& address);

// "DOOR_COM<port>".
std::string LinkVariable(int port);

// Parse a DOOR_COM<P> value; nothing when it names no valid form.
std::optional<LinkAddress> ParseLinkAddress(std::string_view value);

// What DOOR_COM<port> names; nothing for a port outside 1-255, an unset or empty variable or
// a value of no valid form.
std::optional<LinkAddress> LinkAddressOfPort(int port);

// The inherited descriptors the caller's line is on: standard input and output for `stdio`,
// N for `fd:N`; none for a device path or a `tcp:` link.
std::vector<int> LineDescriptors(const LinkAddress& address);

// The files the caller's line is on, told without opening the link: standard input and output
// for `stdio`, descriptor N for `fd:N`, the device for a path. A `tcp:` link has none: its
// connection is the door's own, on no descriptor anyone handed over. A descriptor that is not
// open or a device that does not exist is left out (such a link never answers).
std::vector<FileIdentity> LineIdentities(const LinkAddress& address);

// Whether `fd` may be on the line `address` names: the same terminal device, or the same
// socket, pipe or file, however each was opened (MaybeSameLine of LineIdentities). The one
// answer to "is this descriptor the caller's line".
bool IsOnLine(int fd, const LinkAddress& address);

// The link of each port 1-255 whose DOOR_COM<P> names one, in port order.
struct PortLink {
  int port;
  LinkAddress address;
};
std::vector<PortLink> PortLinks();

// P of the first DOOR_COM<P> whose link `fd` is on, or 0 when none is. Every port counts: the
// console is chosen before MODEM.RA says which port the call is on. The sysop's console is
// never the caller's terminal, and no error line goes onto the caller's line.
int CallersLinkOn(int fd);

}  // namespace platform
