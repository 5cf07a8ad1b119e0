#include "platform/link/link_address.h"

#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdlib>

namespace platform {
namespace {

bool TakePrefix(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// A whole decimal number in [min, max], digits only.
std::optional<long> ParseNumber(std::string_view s, long min, long max) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  long value = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (value < min || value > max) return std::nullopt;
  return value;
}

// HOST:PORT, HOST being a name, an IPv4 address or an IPv6 address in brackets.
bool ParseHostPort(std::string_view s, LinkAddress& address) {
  std::size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = s.substr(0, colon);
  std::string_view port = s.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return false;  // an IPv6 address needs its brackets
  }
  if (host.empty() || !ParseNumber(port, 1, 65535)) return false;
  address.host = std::string(host);
  address.port = std::string(port);
  return true;
}

}  // namespace

std::optional<LinkAddress> ParseLinkAddress(std::string_view value) {
  LinkAddress address;
  address.telnet = TakePrefix(value, "telnet:");
  if (value == "stdio") {
    address.form = LinkAddress::Form::Stdio;
    return address;
  }
  if (TakePrefix(value, "fd:")) {
    std::optional<long> fd = ParseNumber(value, 0, INT_MAX);
    if (!fd) return std::nullopt;
    address.form = LinkAddress::Form::Descriptor;
    address.fd = static_cast<int>(*fd);
    return address;
  }
  if (TakePrefix(value, "tcp:")) {
    if (!ParseHostPort(value, address)) return std::nullopt;
    address.form = LinkAddress::Form::Tcp;
    return address;
  }
  if (value.size() > 1 && value.front() == '/') {
    address.form = LinkAddress::Form::Device;
    address.path = std::string(value);
    return address;
  }
  return std::nullopt;
}

std::string LinkAddressText(const LinkAddress& address) {
  std::string text = address.telnet ? "telnet:" : "";
  switch (address.form) {
    case LinkAddress::Form::Stdio:
      return text + "stdio";
    case LinkAddress::Form::Descriptor:
      return text + "fd:" + std::to_string(address.fd);
    case LinkAddress::Form::Tcp: {
      const bool ipv6 = address.host.find(':') != std::string::npos;
      return text + "tcp:" + (ipv6 ? "[" + address.host + "]" : address.host) + ":" + address.port;
    }
    case LinkAddress::Form::Device:
      return text + address.path;
  }
  return text;
}

std::string LinkVariable(int port) {
  return "DOOR_COM" + std::to_string(port);
}

std::optional<LinkAddress> LinkAddressOfPort(int port) {
  if (port < kFirstPort || port > kLastPort) return std::nullopt;
  const char* value = std::getenv(LinkVariable(port).c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return ParseLinkAddress(value);
}

std::vector<int> LineDescriptors(const LinkAddress& address) {
  switch (address.form) {
    case LinkAddress::Form::Stdio:
      return {STDIN_FILENO, STDOUT_FILENO};
    case LinkAddress::Form::Descriptor:
      return {address.fd};
    case LinkAddress::Form::Device:
    case LinkAddress::Form::Tcp:
      break;
  }
  return {};
}

std::vector<FileIdentity> LineIdentities(const LinkAddress& address) {
  std::vector<FileIdentity> identities;
  const auto add = [&identities](const std::optional<FileIdentity>& identity) {
    if (identity) identities.push_back(*identity);
  };
  if (address.form == LinkAddress::Form::Device) add(IdentityOfPath(address.path));
  for (int fd : LineDescriptors(address)) add(IdentityOf(fd));
  return identities;
}

bool IsOnLine(int fd, const LinkAddress& address) {
  const std::optional<FileIdentity> line = IdentityOf(fd);
  if (!line) return false;
  for (const FileIdentity& caller : LineIdentities(address)) {
    if (MaybeSameLine(*line, caller)) return true;
  }
  return false;
}

std::vector<PortLink> PortLinks() {
  std::vector<PortLink> links;
  for (int port = kFirstPort; port <= kLastPort; ++port) {
    if (std::optional<LinkAddress> address = LinkAddressOfPort(port)) {
      links.push_back({port, std::move(*address)});
    }
  }
  return links;
}

int CallersLinkOn(int fd) {
  if (!IdentityOf(fd)) return 0;
  for (const PortLink& link : PortLinks()) {
    if (IsOnLine(fd, link.address)) return link.port;
  }
  return 0;
}

}  // namespace platform
