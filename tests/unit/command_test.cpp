// tavrin's command table: the options a command's entry names, parsed wherever they stand, its
// --help made from the entry, and every command and option told of in the manual page.
#include "tavrin/command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tavrin::CommandArgs;
using tavrin::CommandEntry;
using tavrin::CommandOption;

constexpr CommandOption kOptions[] = {
    {"--store", "FILE", "the option store,\nan SQLite file"},
    {"--inactivity", "SECONDS", "the time-out", "300"},
    {"--json", "", "JSON"},
};

TEST(CommandArgs, OptionsStandAnywhereAndDefaultsFillIn) {
  const struct {
    const char* what;
    std::vector<std::string_view> args;
    std::vector<std::string_view> positional;
    std::string_view store;
    std::string_view inactivity;
    bool json;
  } cases[] = {
      {"nothing given", {"a", "b"}, {"a", "b"}, "", "300", false},
      {"before, between, after",
       {"--store", "s.db", "a", "--json", "b", "--inactivity", "5"},
       {"a", "b"},
       "s.db",
       "5",
       true},
      {"with =", {"--store=x=y", "--inactivity="}, {}, "x=y", "", false},
      {"the last one counts", {"--store", "1", "--store", "2"}, {}, "2", "300", false},
      {"-- ends the options", {"--json", "--", "--store", "-"}, {"--store", "-"}, "", "300", true},
      {"a lone - is an argument", {"-", "-x"}, {"-", "-x"}, "", "300", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CommandArgs parsed;
    std::string error;
    ASSERT_TRUE(tavrin::ParseCommandArgs(c.args, kOptions, parsed, error)) << error;
    EXPECT_EQ(parsed.positional(), c.positional);
    EXPECT_EQ(parsed.Value("--store"), c.store);
    EXPECT_EQ(parsed.Value("--inactivity"), c.inactivity);
    EXPECT_EQ(parsed.Has("--json"), c.json);
  }
}

TEST(CommandArgs, WhatIsNoOptionOfTheCommandIsAnError) {
  const struct {
    std::vector<std::string_view> args;
    const char* error;
  } cases[] = {
      {{"--color", "a"}, "unknown option --color"},
      {{"--color=red"}, "unknown option --color"},
      {{"a", "--store"}, "--store needs a value"},
      {{"--json=yes"}, "--json takes no value"},
  };
  for (const auto& c : cases) {
    CommandArgs parsed;
    std::string error;
    EXPECT_FALSE(tavrin::ParseCommandArgs(c.args, kOptions, parsed, error));
    EXPECT_EQ(error, c.error);
  }
}

int NoCommand(const CommandArgs&) {
  return 0;
}

TEST(CommandHelp, TheUsageTheHelpAndAlignedLinesForEachOption) {
  const CommandEntry entry{"demo", "[--json] FILE", "Show FILE.\n", kOptions, &NoCommand};
  EXPECT_EQ(tavrin::CommandHelp(entry),
            "usage: tavrin demo [--json] FILE\n"
            "\n"
            "Show FILE.\n"
            "\n"
            "  --store FILE          the option store,\n"
            "                        an SQLite file\n"
            "  --inactivity SECONDS  the time-out (default: 300)\n"
            "  --json                JSON\n");
  const CommandEntry bare{"bare", "", "Nothing to choose.\n", {}, &NoCommand};
  EXPECT_EQ(tavrin::CommandHelp(bare), "usage: tavrin bare \n\nNothing to choose.\n");
}

std::string ManualPage() {
  std::ifstream in(std::filesystem::path(SOURCE_DIR) / "docs" / "tavrin.1", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// "--name" as roff writes it: "\-\-name".
std::string Roff(std::string_view text) {
  std::string out;
  for (const char c : text) out += c == '-' ? "\\-" : std::string(1, c);
  return out;
}

// Every command has a name of its own, and the manual page tells of it and of each of its
// options, so that a command or option added to the table is not left out of the page.
TEST(Commands, EachIsOneOfItsNameAndInTheManualPage) {
  const std::string page = ManualPage();
  ASSERT_FALSE(page.empty());
  std::set<std::string_view> names;
  for (const CommandEntry* command : tavrin::Commands()) {
    SCOPED_TRACE(std::string(command->name));
    EXPECT_TRUE(names.insert(command->name).second) << "two commands of one name";
    EXPECT_NE(page.find(".B tavrin " + std::string(command->name)), std::string::npos);
    EXPECT_TRUE(command->help.ends_with("\n"));
    for (const CommandOption& option : command->options) {
      EXPECT_TRUE(option.name.starts_with("--")) << option.name;
      EXPECT_NE(page.find(Roff(option.name)), std::string::npos) << option.name;
    }
  }
}

}  // namespace
