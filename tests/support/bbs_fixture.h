// A BBS node directory for tests: a fresh temporary directory (removed with everything in it
// when the object goes) with builders for the RemoteAccess files a door reads.
//
//   bbs::BbsDir dir;                        // e.g. /tmp/bbs-XXXXXX
//   bbs::ExitInfoOptions caller;            // every field has a sensible default
//   caller.baud_rate = 38400;
//   dir.WriteStandardFiles(caller);         // CONFIG.RA, EXITINFO.BBS, MODEM.RA (COM1) in dir
//   ... run the door with cwd = dir.path() and RA = dir.path() (dir.Environment()) ...
//   std::vector<std::uint8_t> after = dir.ReadExitInfo();
//   EXPECT_EQ(bbs::ExitInfoDifferences(before, after), (std::vector<size_t>{721, 722}));
//
// Bytes that no option sets are filled with PatternByte(offset), so a test can prove that a
// byte the door should not touch came back unchanged. Field offsets are those of
// runtime/records.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bbs {

using Bytes = std::vector<std::uint8_t>;

// The filler of bytes no option sets: different at neighbouring offsets, never 0.
std::uint8_t PatternByte(std::size_t offset);

struct ConfigRaOptions {
  std::uint16_t version = 0x200;
  std::string system_path;  // RaConfigRecord.SystemPath (host path, "/" at the end or not)
  std::int16_t inactivity_seconds = 300;
  std::uint8_t status_fore = 0x0F;
  std::uint8_t status_back = 0x01;
  std::size_t size = 6331;  // file length: shorter is refused, longer is read up to 6331
};
Bytes MakeConfigRa(const ConfigRaOptions& options);

struct ExitInfoOptions {
  std::uint16_t baud_rate = 0;  // 0: a local call
  bool ansi = true;             // UserRecord.Attribute bit 3 (other bits: pattern)
  bool avatar = false;          // UserRecord.Attribute2 bit 1 (other bits: pattern)
  std::uint8_t flags_c = 0;     // UserRecord.FlagsC (offset 679)
  std::uint8_t flags_d = 0;     // UserRecord.FlagsD (offset 680)
  std::uint16_t minutes_left = 60;
  std::int16_t minutes_used_today = 30;
  std::uint32_t kb_downloaded_today = 100;
  std::uint16_t kb_download_limit = 500;
  std::uint16_t security = 100;
  std::string name = "John Doe";
  std::string handle = "Johnny";
  std::string location = "Amsterdam";
  // ExitInfoRecord.StatusLinePage: page + 1; 10 = the status line off (the default, so the
  // local window is the whole screen).
  std::uint8_t status_line_page = 10;
  std::size_t size = 2363;  // file length: shorter is refused, longer accepted
};
Bytes MakeExitInfo(const ExitInfoOptions& options);

// Offsets at which two EXITINFO.BBS images differ (a length difference shows as the offsets
// past the shorter one).
std::vector<std::size_t> ExitInfoDifferences(const Bytes& before, const Bytes& after);

// Little-endian field readers for checking a record read back.
std::uint16_t U16At(const Bytes& bytes, std::size_t offset);
std::uint32_t U32At(const Bytes& bytes, std::size_t offset);

class BbsDir {
 public:
  BbsDir();   // creates the directory
  ~BbsDir();  // removes it with everything in it (read-only parts made writable first)
  BbsDir(const BbsDir&) = delete;
  BbsDir& operator=(const BbsDir&) = delete;

  // The directory, without a "/" at the end.
  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string Path(std::string_view relative) const;

  // Create a subdirectory (parents too); returns its full path.
  std::string MakeDir(std::string_view relative);
  void WriteFile(std::string_view relative, const Bytes& bytes);
  void WriteText(std::string_view relative, std::string_view text);
  Bytes ReadFile(std::string_view relative) const;  // empty when missing or not a file
  bool Exists(std::string_view relative) const;
  // The file's inode number (0 when there is none): a file replaced gets a new one.
  std::uint64_t Inode(std::string_view relative) const;
  void Remove(std::string_view relative);
  void Chmod(std::string_view relative, unsigned mode);

  // The RemoteAccess files, by default in the directory itself under their usual names.
  // WriteConfigRa leaves options.system_path empty as given (set it for MODEM.RA lookups).
  void WriteConfigRa(const ConfigRaOptions& options, std::string_view relative = "CONFIG.RA");
  void WriteExitInfo(const ExitInfoOptions& options, std::string_view relative = "EXITINFO.BBS");
  void WriteModemRa(std::uint8_t com_port = 1, std::string_view relative = "MODEM.RA");
  Bytes ReadExitInfo(std::string_view relative = "EXITINFO.BBS") const;

  // CONFIG.RA (SystemPath = path() + "/"), EXITINFO.BBS and MODEM.RA on `com_port`, all in
  // the directory: a door run with cwd = path() and RA = path() starts.
  void WriteStandardFiles(const ExitInfoOptions& caller = {}, std::uint8_t com_port = 1);
  // RA=path(), for the door's environment.
  std::vector<std::pair<std::string, std::string>> Environment() const;

 private:
  std::string path_;
};

}  // namespace bbs
