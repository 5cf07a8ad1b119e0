// The committed example BBS (examples/bbs) is exactly what its generator makes, and its files
// work together: the option file reads as meant and the yes/no screen leaves room for the
// answers where the option file puts them.
#include "examples/example_bbs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "options/option_config.h"
#include "platform/text_screen.h"
#include "runtime/ansi_display.h"
#include "tests/support/screen_grid.h"
#include "tests/support/scripted_platform.h"

namespace {

const std::filesystem::path kBbs = std::filesystem::path(SOURCE_DIR) / "examples" / "bbs";

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(ExampleBbs, CommittedFilesAreTheGeneratorsOutput) {
  std::set<std::string> generated;
  for (const example_bbs::File& file : example_bbs::Files()) {
    generated.insert(file.path);
    EXPECT_TRUE(ReadFile(kBbs / file.path) == file.bytes)
        << file.path << " differs; run: cmake --build <build dir> --target example_bbs";
  }
  std::set<std::string> committed;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kBbs))
    if (entry.is_regular_file())
      committed.insert(std::filesystem::relative(entry.path(), kBbs).generic_string());
  EXPECT_EQ(committed, generated);
}

TEST(ExampleBbs, OptionFileReadsAsMeant) {
  door::OptionConfig config;
  door::ReadOptionConfig((kBbs / "TAVRIN.CFG").string(), config);
  EXPECT_EQ(config.ScreenDir, "screens");
  EXPECT_EQ(config.YesColumn, example_bbs::kYesColumn);
  EXPECT_EQ(config.YesRow, example_bbs::kYesRow);
  EXPECT_EQ(config.NoColumn, example_bbs::kNoColumn);
  EXPECT_EQ(config.NoRow, example_bbs::kNoRow);
  for (int k = 1; k <= 14; ++k) {
    const example_bbs::Item& item = example_bbs::kItems[k - 1];
    EXPECT_EQ(config.ItemLabel[k], item.label) << "item " << k;
    EXPECT_EQ(config.ItemHelp[k][1], item.help1) << "item " << k;
    EXPECT_EQ(config.ItemHelp[k][2], item.help2) << "item " << k;
    // Labels start in column 11 and help rows are blanked 79 columns wide: nothing may wrap.
    EXPECT_LE(config.ItemLabel[k].size(), 70u) << "item " << k;
    EXPECT_LE(config.ItemHelp[k][1].size(), 79u) << "item " << k;
    EXPECT_LE(config.ItemHelp[k][2].size(), 79u) << "item " << k;
  }
}

TEST(ExampleBbs, YesNoScreenLeavesRoomForTheAnswers) {
  scripted::Platform p;
  p.StartRemoteCall(door::GraphicsMode::Ansi, 38400, 0);
  const std::string ans = example_bbs::YesNoAns();
  door::ShowAnsiBytes(std::span(reinterpret_cast<const std::uint8_t*>(ans.data()), ans.size()));
  const screentest::Grid grid = screentest::FromTextScreen(platform::Screen());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(grid.At(example_bbs::kYesColumn + i, example_bbs::kYesRow).ch, ' ');
    EXPECT_EQ(grid.At(example_bbs::kNoColumn + i, example_bbs::kNoRow).ch, ' ');
  }
  // The screen stays above the status line, and the SAUCE record after Ctrl-Z is not shown.
  EXPECT_EQ(screentest::TextDump(grid, 23, 23), "");
  EXPECT_EQ(grid.cursor_y, 22);
}

}  // namespace
