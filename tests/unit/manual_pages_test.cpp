// The doors' manual pages against the code: every exit code a door can end with is listed
// under EXIT STATUS.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/dos_files.h"

namespace {

std::string ManualPage(const char* name) {
  std::ifstream in(std::filesystem::path(SOURCE_DIR) / "docs" / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The codes that head the entries of the EXIT STATUS section (".B 2, 3, 5" gives 2, 3 and
// 5; ".B 128+N" gives 128).
std::set<int> ListedExitCodes(const std::string& page) {
  std::set<int> codes;
  std::istringstream lines(page.substr(page.find(".SH EXIT STATUS")));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && !line.starts_with(".SH")) {
    if (!line.starts_with(".B ")) continue;
    std::istringstream numbers(line.substr(3));
    int code = 0;
    while (numbers >> code) {
      codes.insert(code);
      numbers.ignore(1);  // the comma after it
    }
  }
  return codes;
}

TEST(ManualPages, ListEveryExitCodeOfTheDoors) {
  const int dos_errors[] = {platform::DosFileNotFound,     platform::DosPathNotFound,
                            platform::DosTooManyOpenFiles, platform::DosAccessDenied,
                            platform::DosReadError,        platform::DosWriteError};
  for (const char* page : {"logondoor.1", "setupdoor.1"}) {
    SCOPED_TRACE(page);
    const std::string text = ManualPage(page);
    ASSERT_NE(text.find(".SH EXIT STATUS"), std::string::npos);
    const std::set<int> listed = ListedExitCodes(text);
    // 0 a normal end, 1 a RemoteAccess file or the link, 3 no carrier, 128 + N a signal.
    for (int code : {0, 1, 3, 128}) EXPECT_TRUE(listed.contains(code)) << code;
    for (int code : dos_errors) {
      EXPECT_TRUE(listed.contains(code)) << code << " (" << platform::DosErrorText(code) << ")";
    }
  }
}

}  // namespace
