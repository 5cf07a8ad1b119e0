#include "tavrin/node_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/file_io.h"

namespace tavrin {
namespace {

constexpr std::string_view kNodePrefix = "tavrin-node-";
static_assert(NodeDir::kLongestBase + 1 + kNodePrefix.size() + 7 + 1 + 11 + 7 == 60,
              "a node directory in the longest TMPDIR fits a door's system path");
// How old a node directory's owner is before OwnerRuns looks at its start time.
constexpr std::uint64_t kLookAfterSeconds = 3600;
// Larger than any record of a run.
constexpr std::size_t kMostRecordText = 64 * 1024;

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

template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// The start time of process `pid`: field 22 of /proc/PID/stat, counted after the name in
// parentheses (which may hold spaces and parentheses of its own).
std::optional<std::uint64_t> StartTime(pid_t pid) {
  std::string text, error;
  if (!platform::ReadFileUpTo("/proc/" + std::to_string(pid) + "/stat", 4096, text, error)) {
    return std::nullopt;
  }
  std::size_t at = text.rfind(')');
  if (at == std::string::npos) return std::nullopt;
  // Fields 3 to 21 come first.
  for (int field = 3; field <= 22; ++field) {
    at = text.find(' ', at + 1);
    if (at == std::string::npos) return std::nullopt;
  }
  const std::size_t end = text.find(' ', at + 1);
  std::uint64_t start = 0;
  if (!ParseNumber(std::string_view(text).substr(at + 1, end - at - 1), start)) {
    return std::nullopt;
  }
  return start;
}

// The record the door wrote back in `dir`: a complete EXITINFO.BBS that is not the file tavrin
// wrote (device and inode); its time into `written_at` when asked.
bool ReadDoorsRecord(const std::string& dir, dev_t device, ino_t inode, door::ExitInfoRecord& info,
                     StoreTime* written_at) {
  const std::string path = dir + "/EXITINFO.BBS";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat now {};
  bool ok = fstat(fd, &now) == 0 && S_ISREG(now.st_mode) &&
            static_cast<std::size_t>(now.st_size) == door::ExitInfoRecord::kSize &&
            !(now.st_dev == device && now.st_ino == inode);
  std::string bytes;
  ok = ok && platform::ReadUpTo(fd, info.bytes.size(), bytes) && bytes.size() == info.bytes.size();
  if (ok) std::copy(bytes.begin(), bytes.end(), info.bytes.begin());
  if (ok && written_at != nullptr) {
    *written_at = static_cast<StoreTime>(now.st_mtim.tv_sec) * 1000000 + now.st_mtim.tv_nsec / 1000;
  }
  close(fd);
  return ok;
}

}  // namespace

std::optional<NodeDirOwner> ThisProcessAsOwner() {
  static const std::optional<std::uint64_t> start = StartTime(getpid());
  if (!start) return std::nullopt;
  return NodeDirOwner{getpid(), *start};
}

std::optional<NodeDirOwner> OwnerOfNodeDir(std::string_view name) {
  if (!name.starts_with(kNodePrefix)) return std::nullopt;
  name.remove_prefix(kNodePrefix.size());
  const std::size_t first = name.find('-');
  const std::size_t second = first == std::string_view::npos ? first : name.find('-', first + 1);
  NodeDirOwner owner;
  if (second == std::string_view::npos || !ParseNumber(name.substr(0, first), owner.pid) ||
      owner.pid <= 0 || !ParseNumber(name.substr(first + 1, second - first - 1), owner.start)) {
    return std::nullopt;
  }
  return owner;
}

bool OwnerRuns(const NodeDirOwner& owner) {
  if (kill(owner.pid, 0) != 0 && errno == ESRCH) return false;
  // A process of that id runs. It is another than the owner only when the owner has gone and
  // the ids have come round to its id since; its start time tells. Reading that from /proc for
  // every node of a busy BBS at every run's start would cost more than the rest of the start
  // (some 7 us a node), so a directory whose owner started within the last hour, when few ids
  // can have come round, is taken as its owner's; an older one is looked at, and an owner from
  // an earlier boot (a start later than now) never runs.
  const long ticks = sysconf(_SC_CLK_TCK);
  timespec now{};
  if (ticks > 0 && clock_gettime(CLOCK_BOOTTIME, &now) == 0) {
    const std::uint64_t now_ticks = static_cast<std::uint64_t>(now.tv_sec) * ticks +
                                    static_cast<std::uint64_t>(now.tv_nsec) * ticks / 1000000000;
    if (owner.start > now_ticks) return false;
    if (now_ticks - owner.start < kLookAfterSeconds * static_cast<std::uint64_t>(ticks)) {
      return true;
    }
  }
  const std::optional<std::uint64_t> start = StartTime(owner.pid);
  return !start || *start == owner.start;
}

std::string NodeDir::Base() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // The door is told its node directory in RA and cuts that path to a DOS system path's
  // length: a longer one would have it look for CONFIG.RA elsewhere and end at once.
  if (base.size() > kLongestBase) base = "/tmp";
  return base;
}

std::unique_ptr<NodeDir> NodeDir::Create(std::string& error) {
  const std::string base = Base();
  const std::optional<NodeDirOwner> owner = ThisProcessAsOwner();
  std::string name = base + "/" + std::string(kNodePrefix) + std::to_string(getpid()) + "-" +
                     std::to_string(owner ? owner->start : 0) + "-XXXXXX";
  if (mkdtemp(name.data()) == nullptr) {
    error = "cannot make a node directory in " + base + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<NodeDir>(new NodeDir(name));
}

NodeDir::~NodeDir() {
  if (keep_) return;
  unlink((path_ + "/" + std::string(kRunRecordName)).c_str());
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

bool NodeDir::WriteRunRecord(const KeptResult& run, std::string& error) {
  const std::string text = KeptResultText(run) + "exitinfo " + std::to_string(exitinfo_device_) +
                           " " + std::to_string(exitinfo_inode_) + "\n";
  return WriteFile(std::string(kRunRecordName), text, error);
}

bool NodeDir::ReadWrittenBack(door::ExitInfoRecord& info) const {
  return ReadDoorsRecord(path_, exitinfo_device_, exitinfo_inode_, info, nullptr);
}

bool ReadNodeRun(const std::string& path, NodeRun& node) {
  node = {};
  std::string text, error;
  if (!platform::ReadFileUpTo(path + "/" + std::string(kRunRecordName), kMostRecordText, text,
                              error) ||
      !ParseKeptResult(text, node.run)) {
    return false;
  }
  const std::size_t at = text.find("\nexitinfo ");
  if (at == std::string::npos) return false;
  const std::string_view line =
      std::string_view(text).substr(at + 10, text.find('\n', at + 1) - at - 10);
  const std::size_t space = line.find(' ');
  dev_t device = 0;
  ino_t inode = 0;
  if (space == std::string_view::npos || !ParseNumber(line.substr(0, space), device) ||
      !ParseNumber(line.substr(space + 1), inode)) {
    return false;
  }
  node.written_back = ReadDoorsRecord(path, device, inode, node.record, &node.written_at);
  return true;
}

}  // namespace tavrin
