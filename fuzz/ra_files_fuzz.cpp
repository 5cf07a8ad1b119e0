// The RemoteAccess file reader on real files of any size and content.
//
// Each input lays out a node directory: CONFIG.RA, EXITINFO.BBS and MODEM.RA present or not,
// read-only, directories instead of files, in upper or lower case, of any length, and the RA
// variable in several forms. ReadRaFiles must then either fill the records with exactly the
// files' bytes or end through DoorFatal with the message of the first check that fails, and
// never leave a descriptor open.
//
// Input: byte 0 the layout (bits 0-1 CONFIG.RA, 2-3 EXITINFO.BBS, 4-5 MODEM.RA: 0 missing,
// 1 a file, 2 a read-only file, 3 a directory; bit 6 a second MODEM.RA in sys/; bit 7 lower-case
// names), byte 1 the form of RA, bytes 2-3 and 4-5 the lengths of CONFIG.RA and EXITINFO.BBS
// (little-endian), byte 6 the length of MODEM.RA, bytes 7-8 and 9-10 how many of the bytes that
// follow begin CONFIG.RA and EXITINFO.BBS; the rest begins MODEM.RA. The rest of each file is a
// valid record (CONFIG.RA version 2.00 with sys/ as its system path, zeros elsewhere).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "platform/text_screen.h"
#include "runtime/door_state.h"
#include "runtime/halt.h"
#include "runtime/ra_files.h"
#include "runtime/records.h"
#include "tests/support/scripted_platform.h"

namespace {

namespace fs = std::filesystem;
using door::DoorState;
using door::RaConfigRecord;

std::string g_dir;  // the node directory, the current directory of the whole run

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "ra_files_fuzz: %s\n", what.c_str());
  std::abort();
}

// DoorFatal and run-time errors end the program through the exit procedure chain: here that
// chain throws, so that one input's end does not end the fuzzer.
struct Halted {};
void ThrowHalted() {
  throw Halted{};
}

enum class Kind { Missing, File, ReadOnly, Directory };

struct Layout {
  Kind config, exit_info, modem;
  bool second_modem;
  bool lower_case;
  int ra_form;
  std::vector<std::uint8_t> config_bytes, exit_info_bytes, modem_bytes;
};

std::uint16_t U16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | d[at + 1] << 8);
}

std::optional<Layout> Decode(std::span<const std::uint8_t> d) {
  if (d.size() < 11) return std::nullopt;
  Layout l;
  l.config = static_cast<Kind>(d[0] & 3);
  l.exit_info = static_cast<Kind>((d[0] >> 2) & 3);
  l.modem = static_cast<Kind>((d[0] >> 4) & 3);
  l.second_modem = (d[0] & 0x40) != 0;
  l.lower_case = (d[0] & 0x80) != 0;
  l.ra_form = d[1] % 7;
  const std::size_t config_length = std::min<std::size_t>(U16(d, 2), 12000);
  const std::size_t exit_info_length = std::min<std::size_t>(U16(d, 4), 5000);
  const std::size_t modem_length = d[6];
  std::span<const std::uint8_t> body = d.subspan(11);
  const auto take = [&body](std::size_t n) {
    n = std::min(n, body.size());
    std::span<const std::uint8_t> front = body.first(n);
    body = body.subspan(n);
    return front;
  };
  const auto config_front = take(U16(d, 7));
  const auto exit_info_front = take(U16(d, 9));
  const auto modem_front = body;

  // The valid record each file starts from.
  RaConfigRecord config;
  config.Set(RaConfigRecord::Version, 0x200);
  config.Set(RaConfigRecord::SystemPath, g_dir + "/sys/");
  l.config_bytes.assign(config.bytes.begin(), config.bytes.end());
  l.config_bytes.resize(config_length);
  l.exit_info_bytes.assign(exit_info_length, 0);
  l.modem_bytes.assign(modem_length, 1);
  const auto overlay = [](std::vector<std::uint8_t>& file, std::span<const std::uint8_t> front) {
    std::copy_n(front.begin(), std::min(front.size(), file.size()), file.begin());
  };
  overlay(l.config_bytes, config_front);
  overlay(l.exit_info_bytes, exit_info_front);
  overlay(l.modem_bytes, modem_front);
  return l;
}

void Put(const std::string& name, Kind kind, const std::vector<std::uint8_t>& bytes) {
  if (kind == Kind::Missing) return;
  if (kind == Kind::Directory) {
    fs::create_directories(name);
    return;
  }
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    Fail("cannot write " + name);
  }
  close(fd);
  if (kind == Kind::ReadOnly) chmod(name.c_str(), 0444);
}

std::string Name(const Layout& l, std::string name) {
  if (l.lower_case) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

void LayOut(const Layout& l) {
  for (const fs::directory_entry& entry : fs::directory_iterator(g_dir)) fs::remove_all(entry);
  fs::create_directory("sys");
  Put(Name(l, "CONFIG.RA"), l.config, l.config_bytes);
  Put(Name(l, "EXITINFO.BBS"), l.exit_info, l.exit_info_bytes);
  Put(Name(l, "MODEM.RA"), l.modem, l.modem_bytes);
  if (l.second_modem) Put("sys/MODEM.RA", Kind::File, {7});

  std::string ra;
  switch (l.ra_form) {
    case 0:
      unsetenv("RA");
      return;
    case 1:
      ra = g_dir;
      break;
    case 2:
      ra = g_dir + "/";
      break;
    case 3:  // DOS form
      ra = g_dir;
      std::replace(ra.begin(), ra.end(), '/', '\\');
      break;
    case 4:  // cut to 60 characters, it names nothing
      ra = g_dir + "/" + std::string(60, 'x');
      break;
    case 5:
      ra = "";
      break;
    case 6:
      ra = "sys";
      break;
  }
  setenv("RA", ra.c_str(), 1);
}

int LowestFreeDescriptor() {
  const int fd = dup(0);
  close(fd);
  return fd;
}

std::string FirstScreenLine() {
  std::string line;
  for (int x = 1; x <= platform::kScreenColumns; ++x)
    line += static_cast<char>(platform::Screen().Char(x, 1));
  return line;
}

// The message the first failing check gives, when the layout settles it; "" when the files
// are read, nothing when it depends on what CONFIG.RA's system path names.
std::optional<std::string> ExpectedMessage(const Layout& l) {
  const bool config_here = l.ra_form != 4 && l.ra_form != 6;
  if (!config_here || l.config != Kind::File) return "CONFIG.RA not found!";
  if (l.config_bytes.size() < RaConfigRecord::kSize) {
    return "Error reading CONFIG.RA (not version 2.0?)";
  }
  if ((l.config_bytes[0] | l.config_bytes[1] << 8) < 0x200) return "Need RA version 2.00!";
  if (l.exit_info != Kind::File) return "EXITINFO.BBS not found!";
  if (l.exit_info_bytes.size() < door::ExitInfoRecord::kSize) return "Error reading EXITINFO.BBS!";
  if (l.modem != Kind::File) return std::nullopt;  // looked for in the system path
  if (l.modem_bytes.empty() || l.modem_bytes[0] == 0) return "MODEM.RA corrupt!";
  return "";
}

void CheckRecords(const Layout& l) {
  const auto& config = DoorState.RaConfig.bytes;
  const std::size_t path_begin = RaConfigRecord::SystemPath.offset;
  const std::size_t path_end = path_begin + 1 + RaConfigRecord::SystemPath.capacity;
  for (std::size_t i = 0; i < config.size(); ++i) {
    if ((i < path_begin || i >= path_end) && config[i] != l.config_bytes[i]) {
      Fail("CONFIG.RA byte " + std::to_string(i) + " not as in the file");
    }
  }
  std::string path(reinterpret_cast<const char*>(&l.config_bytes[path_begin + 1]),
                   std::min<std::size_t>(l.config_bytes[path_begin], 60));
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  path.resize(std::min<std::size_t>(path.size(), 60));
  if (DoorState.RaConfig.Get(RaConfigRecord::SystemPath) != path) Fail("system path");
  if (!std::equal(DoorState.ExitInfo.bytes.begin(), DoorState.ExitInfo.bytes.end(),
                  l.exit_info_bytes.begin())) {
    Fail("EXITINFO.BBS not as in the file");
  }
  struct stat named {};
  struct stat found {};
  if (stat(Name(l, "EXITINFO.BBS").c_str(), &named) != 0 ||
      stat(DoorState.ExitInfoFile.c_str(), &found) != 0 || named.st_ino != found.st_ino) {
    Fail("EXITINFO.BBS is not written back under the name it was read from");
  }
  if (DoorState.Modem.ComPort == 0) Fail("COM port 0 accepted");
  if (l.modem == Kind::File && DoorState.Modem.ComPort != l.modem_bytes[0]) Fail("COM port");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/ra_files_fuzz.XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) Fail("no node directory");
  g_dir = dir;
  std::atexit([] { fs::remove_all(g_dir); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<Layout> layout = Decode({data, size});
  const int free_fd = LowestFreeDescriptor();
  if (!layout) return -1;  // too short to say anything: not added to the corpus
  LayOut(*layout);

  scripted::Platform platform;  // fresh DoorState and screen; the console is "present"
  door::CurrentExitProc() = &ThrowHalted;
  bool halted = false;
  try {
    door::ReadRaFiles();
  } catch (const Halted&) {
    halted = true;
  }
  door::CurrentExitProc() = nullptr;

  const std::string line = FirstScreenLine();
  const std::optional<std::string> expected = ExpectedMessage(*layout);
  if (!halted) {
    if (expected && !expected->empty()) Fail("read, but expected: " + *expected);
    CheckRecords(*layout);
  } else {
    if (line.rfind("\xFE ", 0) != 0) Fail("ended without a message: " + line);
    if (expected && line.rfind("\xFE " + *expected, 0) != 0) {
      Fail("message \"" + line + "\", expected \"" + *expected + "\"");
    }
  }

  if (LowestFreeDescriptor() != free_fd) {
    char target[256] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(free_fd);
    [[maybe_unused]] const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    Fail(std::string("a descriptor was left open: ") + target);
  }
  return 0;
}
