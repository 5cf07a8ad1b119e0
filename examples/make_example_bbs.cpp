// make_example_bbs DIR: write the example BBS files (example_bbs.h) under DIR.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

#include "examples/example_bbs.h"

namespace {

// Checks the command line, then builds the example files in memory and writes them in turn,
// replacing any already there. Exit status is 0 on success, 1 when output fails and 2 when the
// arguments are refused.
constexpr std::string_view kUsage =
    "Usage: make_example_bbs DIR\n"
    "Write the example BBS's files (examples/bbs) under DIR, made when it is missing.\n"
    "A directory whose name starts with '-' is given as ./-NAME.\n";

int Refuse(std::string_view why) {
  std::cerr << "make_example_bbs: " << why << "\n"
            << "Try 'make_example_bbs --help'.\n";
  return 2;
}

// Stops at the first failure; files written before it stay in place.
int Write(const std::filesystem::path& dir) {
  for (const example_bbs::File& file : example_bbs::Files()) {
    const std::filesystem::path path = dir / file.path;
    std::error_code error;
    // Paths such as screens/YesNo.ans need a subdirectory. One that already exists sets no error,
    // so a rerun works.
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
      std::cerr << "make_example_bbs: cannot make " << path.parent_path() << ": " << error.message()
                << "\n";
      return 1;
    }
    // Binary mode keeps the CR LF pairs as built; text mode on Windows would expand each LF again.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
    // Flushing brings out errors still hidden by buffering, and a failed open or write is caught
    // here too.
    if (!out.flush()) {
      std::cerr << "make_example_bbs: cannot write " << path << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::cout << kUsage;
    return std::cout.flush() ? 0 : 1;
  }
  if (argc != 2) return Refuse(argc < 2 ? "no directory given" : "one directory only");
  const std::string_view dir = argv[1];
  // An option it does not know is refused rather than taken for a directory's name.
  if (dir.starts_with("-")) return Refuse("unknown option '" + std::string(dir) + "'");
  if (dir.empty()) return Refuse("an empty directory name");
  return Write(std::filesystem::path(dir));
}
