#include "tavrin/drop_file.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/file_io.h"
#include "tavrin/drop_lines.h"

namespace tavrin {
namespace {

// A drop file is never large; anything past this is not read.
constexpr std::size_t kMostDropFileBytes = 64 * 1024;

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The kind a file name (no directory, any case) names, if any.
bool KindOfName(std::string_view name, DropKind& kind) {
  const std::string upper = Upper(name);
  for (const DropKind named : {DropKind::Door32Sys, DropKind::DoorSys}) {
    if (upper == DropKindName(named)) {
      kind = named;
      return true;
    }
  }
  // DORINFO<n>.DEF, n the node: a digit or letter, or two for nodes beyond 9.
  const std::string_view prefix = "DORINFO", suffix = ".DEF";
  if (upper.size() < prefix.size() + 1 + suffix.size() ||
      upper.size() > prefix.size() + 2 + suffix.size() || !upper.starts_with(prefix) ||
      !upper.ends_with(suffix)) {
    return false;
  }
  const std::string_view node =
      std::string_view(upper).substr(prefix.size(), upper.size() - prefix.size() - suffix.size());
  if (!std::all_of(node.begin(), node.end(), [](char c) { return std::isalnum(c) != 0; })) {
    return false;
  }
  kind = DropKind::DorInfo;
  return true;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The drop file in directory `dir`: DOOR32.SYS, else DOOR.SYS, else the first DORINFO<n>.DEF
// by name, each in any case.
bool FindInDirectory(const std::string& dir, std::string& file, DropKind& kind) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return false;
  std::vector<std::pair<DropKind, std::string>> found;
  while (const dirent* entry = readdir(listing)) {
    DropKind entry_kind;
    if (KindOfName(entry->d_name, entry_kind)) found.emplace_back(entry_kind, entry->d_name);
  }
  closedir(listing);
  if (found.empty()) return false;
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : Upper(a.second) < Upper(b.second);
  });
  kind = found.front().first;
  file = (dir.ends_with('/') ? dir : dir + "/") + found.front().second;
  return true;
}

// The node a DORINFO<n>.DEF file name gives: n in digits (DORINFO1.DEF is node 1). A letter
// names no number.
std::optional<std::uint16_t> DorInfoNode(const std::string& path) {
  const std::string name = BaseName(path);
  const std::string_view digits =
      std::string_view(name).substr(7, name.size() - 7 - 4);  // between DORINFO and .DEF
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int node = 0;
  for (char c : digits) node = node * 10 + (c - '0');
  return static_cast<std::uint16_t>(node);
}

}  // namespace

std::string_view DropKindName(DropKind kind) {
  switch (kind) {
    case DropKind::Door32Sys:
      return "DOOR32.SYS";
    case DropKind::DoorSys:
      return "DOOR.SYS";
    case DropKind::DorInfo:
      return "DORINFOn.DEF";
  }
  return "?";
}

bool FindDropFile(const std::string& path, std::string& file, DropKind& kind, std::string& error) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    if (FindInDirectory(path, file, kind)) return true;
    error = path + ": no DOOR32.SYS, DOOR.SYS or DORINFO<n>.DEF in this directory";
    return false;
  }
  if (!KindOfName(BaseName(path), kind)) {
    error = path + ": not a drop file name (DOOR32.SYS, DOOR.SYS or DORINFO<n>.DEF)";
    return false;
  }
  file = path;
  return true;
}

bool ReadDropFile(const std::string& file, DropKind kind, DropCaller& caller, std::string& error) {
  std::string bytes;
  if (!platform::ReadRegularFileUpTo(file, kMostDropFileBytes, bytes, error)) return false;
  const DropLines lines(file, bytes);
  caller = DropCaller{};
  switch (kind) {
    case DropKind::Door32Sys:
      return ReadDoor32Sys(lines, caller, error);
    case DropKind::DoorSys:
      return ReadDoorSys(lines, caller, error);
    case DropKind::DorInfo:
      if (!ReadDorInfoDef(lines, caller, error)) return false;
      caller.node = DorInfoNode(file);
      return true;
  }
  return false;
}

}  // namespace tavrin
