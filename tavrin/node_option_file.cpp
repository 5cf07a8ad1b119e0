#include "tavrin/node_option_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

#include "options/option_config.h"
#include "platform/cp437.h"
#include "platform/dos_files.h"
#include "platform/file_io.h"
#include "platform/process/error_lines.h"

namespace tavrin {
namespace {

// An option file larger than this is given to the door as it is: sysops' files are a few KB,
// and tavrin holds the copy in memory.
constexpr std::size_t kMostCopied = 1024 * 1024;

// The bytes of the regular file `option_file`, opened as the door opens it; false when it is
// not one or cannot be read.
bool ReadOptionBytes(const std::string& option_file, std::string& bytes) {
  const platform::OpenResult opened = platform::DosOpen(option_file, platform::OpenMode::Read);
  if (opened.dos_error != platform::DosOk) return false;
  struct stat st {};
  const bool ok = fstat(opened.fd, &st) == 0 && S_ISREG(st.st_mode) &&
                  static_cast<std::size_t>(st.st_size) <= kMostCopied &&
                  platform::ReadUpTo(opened.fd, kMostCopied + 1, bytes) &&
                  bytes.size() <= kMostCopied;
  platform::DosClose(opened.fd);
  return ok;
}

// Where setting line 4, the screen directory, begins in `bytes`, read as the doors read it;
// with the directory it holds.
std::optional<std::size_t> ScreenDirLine(std::string_view bytes, std::string& screen_dir) {
  std::optional<std::size_t> offset;
  door::OptionConfig config;
  std::size_t at = 0;
  door::ReadOptionText(
      [&](std::span<std::uint8_t> buffer) {
        const std::size_t n = std::min(buffer.size(), bytes.size() - at);
        std::memcpy(buffer.data(), bytes.data() + at, n);
        at += n;
        return n;
      },
      config,
      [&](const door::OptionLine& line) {
        if (line.setting == 4) offset = line.offset;
      });
  screen_dir = config.ScreenDir;
  return offset;
}

}  // namespace

bool RelativeScreenDir(std::string_view screen_dir) {
  return !screen_dir.empty() && screen_dir.front() != '\\' && screen_dir.front() != '/';
}

std::string ScreenDirUnderTavrin(std::string_view screen_dir) {
  if (!RelativeScreenDir(screen_dir)) return std::string(screen_dir);
  return std::string(kOptionDirLink) + "\\" + std::string(screen_dir);
}

std::string OptionFileDirectory(const std::string& option_file) {
  std::error_code ec;
  const std::filesystem::path host = platform::HostPath(option_file);
  const std::filesystem::path absolute = std::filesystem::absolute(host, ec);
  return (ec ? host : absolute).lexically_normal().parent_path().string();
}

std::string DoorOptionFile(const NodeDir& node, const std::string& option_file) {
  std::string bytes;
  if (!ReadOptionBytes(option_file, bytes)) return option_file;
  std::string screen_dir;
  const std::optional<std::size_t> line = ScreenDirLine(bytes, screen_dir);
  if (!line || !RelativeScreenDir(screen_dir)) return option_file;

  bytes.insert(*line, std::string(kOptionDirLink) + "\\");
  const std::string copy(kDoorOptionFile);
  std::string error;
  if (!node.Link(std::string(kOptionDirLink), OptionFileDirectory(option_file), error) ||
      !node.WriteFile(copy, bytes, error)) {
    platform::WriteErrorLine(error + ": the door takes the screen directory \"" +
                             platform::Cp437ToUtf8Text(screen_dir) + "\" from its node directory");
    return option_file;
  }
  return node.path() + "/" + copy;
}

}  // namespace tavrin
