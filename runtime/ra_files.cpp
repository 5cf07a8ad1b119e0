// CONFIG.RA, EXITINFO.BBS and MODEM.RA: found, read and checked in a fixed order, each problem
// with its own message and exit code 1.
#include "runtime/ra_files.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/dos_files.h"
#include "runtime/door_lifecycle.h"
#include "runtime/door_state.h"
#include "runtime/halt.h"
#include "runtime/records.h"

namespace door {
namespace {

constexpr std::size_t kSystemPathLength = 60;
constexpr std::uint16_t kRaVersion200 = 0x200;
constexpr std::uint8_t kBadRaFile = 1;

// A directory name ready to have a file name put after it: a "\" at the end (a "/" already
// there serves as well, being the same separator here), the whole cut to 60 characters.
std::string WithTrailingSeparator(std::string path) {
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  if (path.size() > kSystemPathLength) path.resize(kSystemPathLength);
  return path;
}

// Every file is opened for reading and writing, as DOS programs open files by default; so a
// read-only file is not found.
platform::OpenResult OpenRaFile(const std::string& path) {
  return platform::DosOpen(path, platform::OpenMode::ReadWrite);
}

// Reads as much of `buffer` as the file has; true only when it was filled.
bool ReadWhole(int fd, std::span<std::uint8_t> buffer) {
  const platform::ReadResult read = platform::DosRead(fd, buffer);
  return read.dos_error == platform::DosOk && read.count == buffer.size();
}

void CloseRaFile(int fd, const std::string& path) {
  const int error = platform::DosClose(fd);
  if (error != platform::DosOk) RunTimeIoError(error, path);
}

// Read `buffer` from `path`, or end the program with `bad_read` after closing the file.
void ReadRecord(const std::string& path, std::span<std::uint8_t> buffer, std::string_view not_found,
                std::string_view bad_read) {
  const platform::OpenResult file = OpenRaFile(path);
  if (file.dos_error != platform::DosOk) DoorFatal(not_found, kBadRaFile);
  const bool read = ReadWhole(file.fd, buffer);
  if (!read) {
    platform::DosClose(file.fd);
    DoorFatal(bad_read, kBadRaFile);
  }
  CloseRaFile(file.fd, path);
}

void ReadConfigRa() {
  RaConfigRecord& config = DoorState.RaConfig;
  const char* ra = std::getenv("RA");
  std::string system_path = ra != nullptr ? ra : "";
  if (system_path.size() > kSystemPathLength) system_path.resize(kSystemPathLength);
  config.Set(RaConfigRecord::SystemPath, WithTrailingSeparator(system_path));

  // The record read replaces the path from RA with CONFIG.RA's own.
  ReadRecord(config.Get(RaConfigRecord::SystemPath) + "CONFIG.RA", config.bytes,
             "CONFIG.RA not found!", "Error reading CONFIG.RA (not version 2.0?)");
  if (config.Get(RaConfigRecord::Version) < kRaVersion200)
    DoorFatal("Need RA version 2.00!", kBadRaFile);
  config.Set(RaConfigRecord::SystemPath,
             WithTrailingSeparator(config.Get(RaConfigRecord::SystemPath)));
}

void ReadExitInfo() {
  // Written back at exit under the very name it was found by.
  DoorState.ExitInfoFile = platform::HostPath("EXITINFO.BBS");
  // A link that the replace at exit would not follow is not followed here either: no device
  // or other user's file is ever read as the record.
  if (platform::ReplaceableFile(DoorState.ExitInfoFile) != platform::DosOk) {
    DoorFatal("EXITINFO.BBS not found!", kBadRaFile);
  }
  ReadRecord(DoorState.ExitInfoFile, DoorState.ExitInfo.bytes, "EXITINFO.BBS not found!",
             "Error reading EXITINFO.BBS!");
  // What a door killed while replacing the record left behind.
  platform::RemoveStaleReplacements(DoorState.ExitInfoFile);
}

void ReadModemRa() {
  std::string path = "MODEM.RA";
  platform::OpenResult file = OpenRaFile(path);
  if (file.dos_error != platform::DosOk) {
    path = DoorState.RaConfig.Get(RaConfigRecord::SystemPath) + "MODEM.RA";
    file = OpenRaFile(path);
  }
  if (file.dos_error != platform::DosOk) DoorFatal("MODEM.RA not found!", kBadRaFile);
  std::uint8_t com_port = 0;
  if (!ReadWhole(file.fd, std::span(&com_port, 1)) || com_port == 0) {
    platform::DosClose(file.fd);
    DoorFatal("MODEM.RA corrupt!", kBadRaFile);
  }
  DoorState.Modem.ComPort = com_port;
  CloseRaFile(file.fd, path);
}

}  // namespace

void ReadRaFiles() {
  ReadConfigRa();
  ReadExitInfo();
  ReadModemRa();
}

}  // namespace door
