// The option configuration file: DOS text lines, comment lines, the fifty settings, number
// values, and the run-time I/O errors of a file that cannot be read.
#include "options/option_config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "runtime/halt.h"
#include "tests/support/scratch_dir.h"

namespace door {
namespace {

namespace fs = std::filesystem;

// A fresh directory for one test, removed afterwards.
class TempDir {
 public:
  TempDir() : path_(scratch::MakeDir(scratch::Root() + "/optcfg.")) {}
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string Write(const std::string& name, std::string_view bytes) const {
    const fs::path file = path_ / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return file.string();
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Setting n (1..50) as text; number settings in decimal.
std::string Setting(const OptionConfig& c, int n) {
  switch (n) {
    case 1:
    case 2:
    case 3:
      return c.Reserved[n - 1];
    case 4:
      return c.ScreenDir;
    case 5:
      return std::to_string(c.YesColumn);
    case 6:
      return std::to_string(c.YesRow);
    case 7:
      return std::to_string(c.NoColumn);
    case 8:
      return std::to_string(c.NoRow);
    default:
      break;
  }
  const int item = (n - 9) / 3 + 1;
  const int part = (n - 9) % 3;
  return part == 0 ? c.ItemLabel[item] : c.ItemHelp[item][part];
}

std::string DefaultSetting(int n) {
  return n >= 5 && n <= 8 ? "0" : "";
}

// All fifty settings, with `expected` naming those that differ from the initial values.
void ExpectSettings(const OptionConfig& config, const std::map<int, std::string>& expected) {
  for (int n = 1; n <= 50; ++n) {
    const auto it = expected.find(n);
    EXPECT_EQ(Setting(config, n), it == expected.end() ? DefaultSetting(n) : it->second)
        << "setting " << n;
  }
}

std::string Lines(int first, int last, std::string_view prefix = "") {
  std::string text;
  for (int n = first; n <= last; ++n) text += std::string(prefix) + std::to_string(n) + "\r\n";
  return text;
}

TEST(NumberValue, GivesTheLowEightBitsOfAValidNumberAndZeroOtherwise) {
  struct Case {
    std::string_view line;
    int value;
  };
  const Case cases[] = {
      {"10", 10},
      {"  10", 10},
      {"+10", 10},
      {"-10", 246},
      {"$0A", 10},
      {"$0a", 10},
      {"-$10", 240},
      {"+$10", 16},
      {"300", 44},
      {"-1", 255},
      {"0", 0},
      {"-0", 0},
      {"255", 255},
      {"256", 0},
      {"000000000000010", 10},
      {"2147483647", 255},
      {"-2147483648", 0},
      {"-2147483647", 1},
      {"2147483648", 0},
      {"-2147483649", 0},
      {"99999999999999999999", 0},
      {"$FFFFFFFF", 255},
      {"$7FFFFFFF", 255},
      {"$000000FF", 255},
      {"-$FFFFFFFF", 1},
      {"$100000000", 0},
      {"$0000000FF", 0},
      {"$1Ff", 255},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"$", 0},
      {"-$", 0},
      {"   ", 0},
      {"10 ", 0},
      {"10\t", 0},
      {"\t10", 0},
      {"1O", 0},
      {"$G", 0},
      {"- 10", 0},
      {"+-10", 0},
      {"$-10", 0},
      {"$ 10", 0},
      {"1e3", 0},
      {"0x10", 0},
      {"12,5", 0},
      {std::string_view("1\0", 2), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberValue(c.line), c.value) << "line '" << c.line << "'";
}

// What tells a line that is no number from one that is 0, and a value the doors reduce from
// one they keep.
TEST(ReadNumberLine, TellsInvalidAndReducedNumbers) {
  const struct {
    std::string_view line;
    bool valid, reduced;
    int value;
  } cases[] = {
      {"0", true, false, 0},     {"-0", true, false, 0},    {"255", true, false, 255},
      {"$FF", true, false, 255}, {"256", true, true, 0},    {"300", true, true, 44},
      {"-1", true, true, 255},   {"-$10", true, true, 240}, {"10 ", false, false, 0},
      {"", false, false, 0},     {"1O", false, false, 0},   {"2147483648", false, false, 0},
  };
  for (const auto& c : cases) {
    const NumberLine n = ReadNumberLine(c.line);
    EXPECT_EQ(n.valid, c.valid) << "line '" << c.line << "'";
    EXPECT_EQ(n.reduced, c.reduced) << "line '" << c.line << "'";
    EXPECT_EQ(n.value, c.value) << "line '" << c.line << "'";
  }
}

TEST(ReadOptionConfig, ReadsLinesAsDosText) {
  struct Case {
    const char* name;
    std::string file;
    std::map<int, std::string> settings;
  };
  const std::string long_line = std::string(255, 'x') + std::string(45, 'y');
  std::string lf_only;
  for (int n = 1; n <= 100; ++n) lf_only += "line " + std::to_string(n) + "\n";

  const Case cases[] = {
      {"empty file", "", {}},
      {"only a Ctrl-Z",
       "\x1A"
       "a\r\nb\r\n",
       {}},
      {"comment, empty line, 10: the empty line is skipped", ";head\r\n\r\n10\r\n", {{1, "10"}}},
      {"empty lines after a setting are settings; after a comment they are not",
       "r1\r\n\r\n\r\n; note\r\n\r\n\r\ndir\r\n7\r\n\r\n9\r\n",
       {{1, "r1"}, {4, "dir"}, {5, "7"}, {7, "9"}}},
      {"an empty first line is setting 1", "\r\nsecond\r\n", {{2, "second"}}},
      {"a comment holding a number where a number is due",
       "a\r\nb\r\nc\r\nd\r\n;5\r\n7\r\n",
       {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}, {5, "7"}}},
      {"a ; later in the line is text", "a;b\r\n ;c\r\n", {{1, "a;b"}, {2, " ;c"}}},
      {"a 300-character line keeps 255, the next line is the next line",
       long_line + "\r\nnext\r\n",
       {{1, std::string(255, 'x')}, {2, "next"}}},
      {"a line of exactly 255",
       std::string(255, 'z') + "\r\nn",
       {{1, std::string(255, 'z')}, {2, "n"}}},
      {"LF-only line ends make one long line", lf_only, {{1, lf_only.substr(0, 255)}}},
      {"a LF not directly after a CR is text", "a\r\n\nb\r\n\n", {{1, "a"}, {2, "\nb"}, {3, "\n"}}},
      {"CR CR LF is a line end and an empty line", "a\r\r\nb", {{1, "a"}, {2, ""}, {3, "b"}}},
      {"CR alone ends a line", "a\rb\r", {{1, "a"}, {2, "b"}}},
      {"the last line needs no line end", "a\r\nb", {{1, "a"}, {2, "b"}}},
      {"text after Ctrl-Z is not read",
       "a\r\nb\x1A"
       "c\r\nd\r\n",
       {{1, "a"}, {2, "b"}}},
      {"Ctrl-Z at the start of a line", "a\r\n\x1A\r\nx\r\n", {{1, "a"}}},
      {"Ctrl-Z between CR and LF", "a\r\x1A\nx\r\n", {{1, "a"}}},
      {"texts are kept exactly as read",
       "  lead\r\ntrail \t\r\n\xB0\xDB\x01\r\n",
       {{1, "  lead"}, {2, "trail \t"}, {3, "\xB0\xDB\x01"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    OptionConfig config;
    ReadOptionConfig(dir.Write("opt.cfg", c.file), config);
    ExpectSettings(config, c.settings);
  }
}

std::map<int, std::string> OneToFifty() {
  std::map<int, std::string> settings;
  for (int n = 1; n <= 50; ++n) settings[n] = std::to_string(n);
  return settings;
}

TEST(ReadOptionConfig, FillsFiftySettingsAndIgnoresTheRest) {
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"sixty setting lines", Lines(1, 60)},
      {"fifty comments, then fifty settings", Lines(1, 50, ";") + Lines(1, 50)},
      {"comments and their empty lines between the settings",
       Lines(1, 25) + ";x\r\n\r\n\r\n" + Lines(26, 50) + ";y\r\n" + Lines(51, 70)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    OptionConfig config;
    ReadOptionConfig(dir.Write("opt.cfg", c.file), config);
    ExpectSettings(config, OneToFifty());
  }
}

TEST(ReadOptionConfig, StartsFromEmptySettings) {
  TempDir dir;
  OptionConfig config;
  config.ScreenDir = "old";
  config.YesRow = 9;
  config.ItemHelp[14][2] = "old";
  ReadOptionConfig(dir.Write("opt.cfg", "r1\r\n"), config);
  ExpectSettings(config, {{1, "r1"}});
}

TEST(ReadOptionConfig, ItemGroupsFollowLineNine) {
  TempDir dir;
  OptionConfig config;
  ReadOptionConfig(dir.Write("opt.cfg", Lines(1, 8) + Lines(1, 42, "t")), config);
  EXPECT_EQ(config.ItemLabel[1], "t1");
  EXPECT_EQ(config.ItemHelp[1][1], "t2");
  EXPECT_EQ(config.ItemHelp[1][2], "t3");
  EXPECT_EQ(config.ItemLabel[8], "t22");
  EXPECT_EQ(config.ItemLabel[14], "t40");
  EXPECT_EQ(config.ItemHelp[14][2], "t42");
}

// Reading goes through a fixed buffer; lines and line ends that straddle a refill of it must
// read as if the file were one block, wherever the split falls.
TEST(ReadOptionConfig, LinesAcrossBufferRefills) {
  for (std::size_t edge = 128; edge <= 16384; edge *= 2) {
    for (std::size_t length : {edge - 2, edge - 1, edge, edge + 1}) {
      SCOPED_TRACE("first line of " + std::to_string(length));
      TempDir dir;
      OptionConfig config;
      const std::string file = std::string(length, 'a') + "\r\n\nb\r\n" + "c";
      ReadOptionConfig(dir.Write("opt.cfg", file), config);
      ExpectSettings(
          config,
          {{1, std::string(std::min<std::size_t>(length, 255), 'a')}, {2, "\nb"}, {3, "c"}});
    }
  }
}

// The same rules, applied to the whole file in memory: the oracle for random files.
std::map<int, std::string> ReadInMemory(const std::string& file) {
  std::map<int, std::string> settings;
  const std::string text = file.substr(0, file.find('\x1A'));
  std::size_t at = 0;
  int count = 0;
  bool last_comment = false;
  while (at < text.size()) {
    std::size_t end = text.find('\r', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at).substr(0, 255);
    at = end + 1;
    if (end < text.size() && at < text.size() && text[at] == '\n') ++at;
    const bool comment = line.empty() ? last_comment : line[0] == ';';
    if (!line.empty()) last_comment = comment;
    if (comment || ++count > 50) continue;
    if (count >= 5 && count <= 8) line = std::to_string(NumberValue(line));
    if (line != DefaultSetting(count)) settings[count] = line;
  }
  return settings;
}

TEST(ReadOptionConfig, RandomFilesReadAsTheWholeTextWould) {
  const std::string alphabet = "\r\r\n\n;;  $-+0123456789aF";
  for (unsigned seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::string file;
    const std::size_t size = random() % 30000;
    while (file.size() < size) {
      // Runs of line ends and short lines, now and then a long one.
      const std::size_t run = random() % 8 == 0 ? random() % 700 : random() % 6;
      for (std::size_t i = 0; i < run; ++i) {
        char c = random() % 3 == 0 ? alphabet[random() % alphabet.size()]
                                   : static_cast<char>(random() % 256);
        if (c == '\x1A') c = 'z';
        file += c;
      }
      file += random() % 2 ? "\r\n" : "\r";
    }
    if (seed % 10 == 0) file.insert(file.size() / 2, 1, '\x1A');
    TempDir dir;
    OptionConfig config;
    ReadOptionConfig(dir.Write("opt.cfg", file), config);
    ExpectSettings(config, ReadInMemory(file));
  }
}

long MaxResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A gigabyte with no line end (a sparse file of NULs, so it costs no disk) is one line: read
// as a stream to its end, it is setting 1 and its last line setting 2, and the process never
// holds more than a little of it.
TEST(ReadOptionConfig, HostileFileIsStreamedInLittleMemory) {
  TempDir dir;
  const std::string path = dir.Write("huge.cfg", "");
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  constexpr off_t kGigabyte = off_t{1} << 30;
  ASSERT_EQ(pwrite(fd, "\r\nlast", 6, kGigabyte), 6);
  close(fd);

  const long before_kb = MaxResidentKb();
  OptionConfig config;
  ReadOptionConfig(path, config);
  EXPECT_LT(MaxResidentKb() - before_kb, 64 * 1024);
  ExpectSettings(config, {{1, std::string(255, '\0')}, {2, "last"}});
}

TEST(ReadOptionConfig, TakesDosPathsAndRelativePaths) {
  TempDir dir;
  dir.Write("Doors/Tavrin.Cfg", "dos\r\n");
  OptionConfig config;
  ReadOptionConfig((dir.path() / "DOORS\\TAVRIN.CFG").string(), config);
  EXPECT_EQ(config.Reserved[0], "dos");

  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  ReadOptionConfig("doors\\tavrin.cfg", config);
  fs::current_path(previous);
  EXPECT_EQ(config.Reserved[0], "dos");
}

// The exit procedure still runs on a run-time I/O error: it shows itself on standard error.
void ExitProcedureMark() {
  std::fputs("exit procedure ran\n", stderr);
}

void ReadAndReturn(const std::string& path) {
  CurrentExitProc() = &ExitProcedureMark;
  OptionConfig config;
  ReadOptionConfig(path, config);
  std::exit(99);  // not reached when the file cannot be read
}

// One report line naming the error number and the file, then the exit procedure, then the exit
// code of the DOS error.
TEST(ReadOptionConfigDeathTest, AFileThatCannotBeOpenedEndsWithTheDosErrorNumber) {
  // "fast": the child is forked here and reads the files of this directory, which this process
  // removes; a child that ran the test over again from the start would make a directory of its
  // own and leave it behind, since it ends without running destructors.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  dir.Write("dir/present.cfg", "x\r\n");
  struct Case {
    const char* name;
    std::string path;
    int exit_code;
    const char* report;  // what stderr shows, as a regular expression
  };
  const Case cases[] = {
      {"missing file", (dir.path() / "dir/absent.cfg").string(), 2, "2[^\n]*dir/absent\\.cfg\n"},
      {"missing directory", (dir.path() / "nodir/opt.cfg").string(), 3, "3[^\n]*nodir/opt\\.cfg\n"},
      {"a file where a directory is due", (dir.path() / "dir/present.cfg/opt.cfg").string(), 3,
       "3[^\n]*present\\.cfg/opt\\.cfg\n"},
      {"a directory given as the file", (dir.path() / "dir").string(), 5, "5[^\n]*/dir\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(ReadAndReturn(c.path), testing::ExitedWithCode(c.exit_code),
                std::string(c.report) + "exit procedure ran");
    // A tool's reading gives the same number back and goes on.
    OptionConfig config;
    EXPECT_EQ(ReadOptionFile(c.path, config), c.exit_code);
  }
}

}  // namespace
}  // namespace door
