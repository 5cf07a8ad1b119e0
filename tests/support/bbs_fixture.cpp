#include "tests/support/bbs_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "runtime/records.h"
#include "tests/support/scratch_dir.h"

namespace bbs {
namespace fs = std::filesystem;

std::uint8_t PatternByte(std::size_t offset) {
  return static_cast<std::uint8_t>((offset * 37 + 11) % 255 + 1);
}

namespace {

Bytes Patterned(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = PatternByte(i);
  return bytes;
}

// A record image of `Size` bytes (patterned), handed to `fill`, then cut or grown (more
// pattern) to `file_size` bytes.
template <typename Record, typename Fill>
Bytes Build(std::size_t file_size, Fill fill) {
  Record record;
  const Bytes pattern = Patterned(Record::kSize);
  std::copy(pattern.begin(), pattern.end(), record.bytes.begin());
  fill(record);
  Bytes bytes(record.bytes.begin(), record.bytes.end());
  const std::size_t old_size = bytes.size();
  bytes.resize(file_size);
  for (std::size_t i = old_size; i < file_size; ++i) bytes[i] = PatternByte(i);
  return bytes;
}

void MakeWritable(const fs::path& root) {
  std::error_code ec;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  if (!fs::is_directory(root, ec) || fs::is_symlink(root, ec)) return;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_symlink(ec)) continue;
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
}

}  // namespace

Bytes MakeConfigRa(const ConfigRaOptions& options) {
  using door::RaConfigRecord;
  return Build<RaConfigRecord>(options.size, [&](RaConfigRecord& r) {
    r.Set(RaConfigRecord::Version, options.version);
    r.Set(RaConfigRecord::SystemPath, options.system_path);
    r.Set(RaConfigRecord::InactivitySeconds, options.inactivity_seconds);
    r.Set(RaConfigRecord::StatusFore, options.status_fore);
    r.Set(RaConfigRecord::StatusBack, options.status_back);
  });
}

Bytes MakeExitInfo(const ExitInfoOptions& options) {
  using door::ExitInfoRecord;
  namespace user = door::UserRecord;
  return Build<ExitInfoRecord>(options.size, [&](ExitInfoRecord& r) {
    r.Set(ExitInfoRecord::BaudRate, options.baud_rate);
    std::uint8_t attribute = r.Get(user::Attribute);
    attribute = static_cast<std::uint8_t>(options.ansi ? attribute | 0x08 : attribute & ~0x08);
    r.Set(user::Attribute, attribute);
    std::uint8_t attribute2 = r.Get(user::Attribute2);
    attribute2 = static_cast<std::uint8_t>(options.avatar ? attribute2 | 0x02 : attribute2 & ~0x02);
    r.Set(user::Attribute2, attribute2);
    r.Set(user::FlagsC, options.flags_c);
    r.Set(user::FlagsD, options.flags_d);
    r.Set(ExitInfoRecord::MinutesLeft, options.minutes_left);
    r.Set(user::MinutesUsedToday, options.minutes_used_today);
    r.Set(user::KbDownloadedToday, options.kb_downloaded_today);
    r.Set(ExitInfoRecord::KbDownloadLimit, options.kb_download_limit);
    r.Set(user::Security, options.security);
    r.Set(user::Name, options.name);
    r.Set(user::Handle, options.handle);
    r.Set(user::Location, options.location);
    r.Set(ExitInfoRecord::StatusLinePage, options.status_line_page);
  });
}

std::vector<std::size_t> ExitInfoDifferences(const Bytes& before, const Bytes& after) {
  std::vector<std::size_t> offsets;
  const std::size_t longest = std::max(before.size(), after.size());
  for (std::size_t i = 0; i < longest; ++i) {
    if (i >= before.size() || i >= after.size() || before[i] != after[i]) offsets.push_back(i);
  }
  return offsets;
}

std::uint16_t U16At(const Bytes& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes.at(offset) | bytes.at(offset + 1) << 8);
}

std::uint32_t U32At(const Bytes& bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(U16At(bytes, offset)) |
         static_cast<std::uint32_t>(U16At(bytes, offset + 2)) << 16;
}

BbsDir::BbsDir() : path_(scratch::MakeDir(scratch::Root() + "/bbs-")) {}

BbsDir::~BbsDir() {
  std::error_code ec;
  MakeWritable(path_);
  fs::remove_all(path_, ec);
}

std::string BbsDir::Path(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

std::string BbsDir::MakeDir(std::string_view relative) {
  const std::string full = Path(relative);
  fs::create_directories(full);
  return full;
}

void BbsDir::WriteFile(std::string_view relative, const Bytes& bytes) {
  const std::string full = Path(relative);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + full);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + full);
}

void BbsDir::WriteText(std::string_view relative, std::string_view text) {
  WriteFile(relative, Bytes(text.begin(), text.end()));
}

Bytes BbsDir::ReadFile(std::string_view relative) const {
  std::error_code ec;
  if (!fs::is_regular_file(Path(relative), ec)) return {};
  std::ifstream in(Path(relative), std::ios::binary);
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool BbsDir::Exists(std::string_view relative) const {
  std::error_code ec;
  return fs::symlink_status(Path(relative), ec).type() != fs::file_type::not_found && !ec;
}

std::uint64_t BbsDir::Inode(std::string_view relative) const {
  struct stat st {};
  return stat(Path(relative).c_str(), &st) == 0 ? st.st_ino : 0;
}

void BbsDir::Remove(std::string_view relative) {
  std::error_code ec;
  fs::remove_all(Path(relative), ec);
}

void BbsDir::Chmod(std::string_view relative, unsigned mode) {
  const std::string full = Path(relative);
  if (chmod(full.c_str(), static_cast<mode_t>(mode)) != 0) {
    throw std::runtime_error("chmod failed: " + full);
  }
}

void BbsDir::WriteConfigRa(const ConfigRaOptions& options, std::string_view relative) {
  WriteFile(relative, MakeConfigRa(options));
}

void BbsDir::WriteExitInfo(const ExitInfoOptions& options, std::string_view relative) {
  WriteFile(relative, MakeExitInfo(options));
}

void BbsDir::WriteModemRa(std::uint8_t com_port, std::string_view relative) {
  Bytes bytes = Patterned(64);
  bytes[0] = com_port;
  WriteFile(relative, bytes);
}

Bytes BbsDir::ReadExitInfo(std::string_view relative) const {
  return ReadFile(relative);
}

void BbsDir::WriteStandardFiles(const ExitInfoOptions& caller, std::uint8_t com_port) {
  ConfigRaOptions config;
  config.system_path = path_ + "/";
  WriteConfigRa(config);
  WriteExitInfo(caller);
  WriteModemRa(com_port);
}

std::vector<std::pair<std::string, std::string>> BbsDir::Environment() const {
  return {{"RA", path_}};
}

}  // namespace bbs
