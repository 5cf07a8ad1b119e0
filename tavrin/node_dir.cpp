#include "tavrin/node_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/file_io.h"

namespace tavrin {
namespace {

// Write `bytes` as a new file `name` in `dir`; its device and inode into `info`.
bool WriteNewFile(const std::string& dir, const std::string& name,
                  std::span<const std::uint8_t> bytes, struct stat* info, std::string& error) {
  const std::string path = dir + "/" + name;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && platform::WriteAll(fd, bytes);
  if (ok && info != nullptr) ok = fstat(fd, info) == 0;
  const int saved = errno;
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (!ok) error = path + ": " + std::strerror(saved != 0 ? saved : errno);
  return ok;
}

}  // namespace

std::unique_ptr<NodeDir> NodeDir::Create(std::string& error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::vector<char> name(base.begin(), base.end());
  const std::string_view pattern = "/tavrin-node-XXXXXX";
  name.insert(name.end(), pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    error = "cannot make a node directory in " + base + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<NodeDir>(new NodeDir(name.data()));
}

NodeDir::~NodeDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool NodeDir::WriteFiles(const door::RaConfigRecord& config, const door::ExitInfoRecord& info,
                         std::string& error) {
  const std::uint8_t modem[] = {1};  // ModemRecord.ComPort: COM1, served by DOOR_COM1
  struct stat written {};
  if (!WriteNewFile(path_, "CONFIG.RA", config.bytes, nullptr, error) ||
      !WriteNewFile(path_, "MODEM.RA", modem, nullptr, error) ||
      !WriteNewFile(path_, "EXITINFO.BBS", info.bytes, &written, error)) {
    return false;
  }
  exitinfo_device_ = written.st_dev;
  exitinfo_inode_ = written.st_ino;
  return true;
}

bool NodeDir::WriteFile(const std::string& name, std::string_view bytes, std::string& error) const {
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                           bytes.size());
  return WriteNewFile(path_, name, data, nullptr, error);
}

bool NodeDir::Link(const std::string& name, const std::string& target, std::string& error) const {
  const std::string path = path_ + "/" + name;
  if (symlink(target.c_str(), path.c_str()) == 0) return true;
  error = path + ": " + std::strerror(errno);
  return false;
}

bool NodeDir::ReadWrittenBack(door::ExitInfoRecord& info) const {
  const std::string path = path_ + "/EXITINFO.BBS";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat now {};
  bool ok = fstat(fd, &now) == 0 && S_ISREG(now.st_mode) &&
            static_cast<std::size_t>(now.st_size) == door::ExitInfoRecord::kSize &&
            !(now.st_dev == exitinfo_device_ && now.st_ino == exitinfo_inode_);
  std::string bytes;
  ok = ok && platform::ReadUpTo(fd, info.bytes.size(), bytes) && bytes.size() == info.bytes.size();
  if (ok) std::copy(bytes.begin(), bytes.end(), info.bytes.begin());
  close(fd);
  return ok;
}

}  // namespace tavrin
