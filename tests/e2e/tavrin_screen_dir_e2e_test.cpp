// The screen directory under tavrin run: a relative one is taken from the option file's own
// directory, while the door keeps taking it from its working directory. tavrin gives the door a
// copy of the option file in the node directory whose screen directory line begins with a link
// to the option file's directory; everything else of the file stays byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/tavrin_bbs.h"
#include "tests/support/door_node.h"
#include "tests/support/door_screens.h"

namespace {

using tavrinbbs::Bbs;

constexpr int kYesX = 28, kYesY = 15, kNoX = 47, kNoY = 15;  // the example's answers

bool AnswersShown(const screentest::Grid& g) {
  return doorscreens::Cells(g, kYesX, kYesY, 5) == " Yes " &&
         doorscreens::Cells(g, kNoX, kNoY, 5) == " No! ";
}

// The caller's yes/no screen once the answers are drawn, from a door started with `options`;
// then the caller types `keys`, which end the door.
screentest::Grid YesNoScreen(const doorproc::Options& options, std::string_view keys) {
  doorproc::DoorProcess door(options);
  std::string why;
  EXPECT_TRUE(doorscreens::WaitForCallerScreen(door, false, AnswersShown, &why)) << why;
  const screentest::Grid screen = doorscreens::CallerScreen(door.CallerOutput(), false);
  EXPECT_TRUE(door.SendToDoor(keys));
  const doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << door.Stderr();
  return screen;
}

// The example BBS's option file and screen, unchanged ("screens", relative), run through
// tavrin run: the caller sees the same yes/no screen, art and all, as the door shows when a
// RemoteAccess BBS runs it in a node directory that holds screens/.
TEST(TavrinScreenDirE2e, TheExampleRunsAsItIs) {
  doornode::Node node(LOGONDOOR_PATH, doornode::RemoteCaller(0x00, 0x01), true);
  const screentest::Grid expected =
      YesNoScreen(node.Door({"TAVRIN.CFG"}, doorproc::ConsoleMode::None), "\r");
  ASSERT_NE(screentest::TextDump(expected, 1, 23).find("Log on the quick way"), std::string::npos);

  Bbs bbs;
  bbs.dir.MakeDir("screens");
  bbs.dir.WriteText("screens/YesNo.ans", doornode::ExampleFile("screens/YesNo.ans"));
  bbs.dir.MakeDir("node1");
  bbs.dir.WriteText("node1/door32.sys",
                    tavrinbbs::DosText(tavrinbbs::Door32Lines({.comm_type = 1, .handle = 7})));
  doorproc::Options run = bbs.Run(bbs.dir.Path("node1/door32.sys"), LOGONDOOR_PATH);
  run.caller = doorproc::Caller::SocketOnly;
  run.caller_fd = 7;
  // A new caller, never set up: Enter on " No! " opens the editor, which ESC leaves.
  const screentest::Grid seen = YesNoScreen(run, "\r\x1b");
  EXPECT_EQ(screentest::Differences(seen, expected, 1, 23), "");
}

// What the door is given for each kind of screen directory, seen by a door that copies its
// argument, its node directory's option file and link.
TEST(TavrinScreenDirE2e, ARelativeScreenDirectoryIsTakenFromTheOptionFilesDirectory) {
  const std::string option_lines = ";c\r\nr\r\nr\r\nr\r\n";
  const struct {
    const char* name;
    std::string option_file;
    bool copied;       // the door gets the copy in the node directory
    std::string copy;  // what the copy holds
  } cases[] = {
      {"relative", option_lines + "screens\r\n28\r\n", true,
       option_lines + "CFGDIR\\screens\r\n28\r\n"},
      {"relative with DOS separators and a parent, a Ctrl-Z and what follows it kept",
       option_lines + "..\\art\\yes\r\n28\x1A junk\r\n", true,
       option_lines + "CFGDIR\\..\\art\\yes\r\n28\x1A junk\r\n"},
      {"relative, LF line ends elsewhere kept as they are",
       ";c\nstill the comment\r\nr\r\nr\r\nr\r\nscreens\r\n15\n", true,
       ";c\nstill the comment\r\nr\r\nr\r\nr\r\nCFGDIR\\screens\r\n15\n"},
      {"absolute", option_lines + "/bbs/screens\r\n", false, ""},
      {"absolute, DOS", option_lines + "\\bbs\\screens\r\n", false, ""},
      {"empty: the root directory", option_lines + "\r\n28\r\n", false, ""},
      {"no screen directory line", ";only comments\r\nr\r\n", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs;
    bbs.dir.WriteText("TAVRIN.CFG", c.option_file);
    bbs.dir.MakeDir("out");
    const std::string out = bbs.dir.Path("out");
    const std::string door =
        bbs.ScriptDoor("copier", "echo \"$1\" > '" + out + "/args'\npwd > '" + out + "/pwd'\n" +
                                     "cp TAVRIN.CFG '" + out + "/' 2>/dev/null\n" +
                                     "readlink CFGDIR > '" + out + "/link' 2>/dev/null\nexit 0");
    bbs.dir.MakeDir("node1");
    bbs.dir.WriteText("node1/door32.sys",
                      tavrinbbs::DosText(tavrinbbs::Door32Lines({.comm_type = 0})));
    const doorproc::RunResult run = doorproc::Run(bbs.Run(bbs.dir.Path("node1"), door));
    EXPECT_TRUE(run.status.Exited(0)) << run.status.Describe() << "\n" << run.stderr_text;
    const auto text = [&](const std::string& file) {
      const bbs::Bytes b = bbs.dir.ReadFile("out/" + file);
      return std::string(b.begin(), b.end());
    };
    std::string pwd = text("pwd");
    pwd.pop_back();
    if (c.copied) {
      EXPECT_EQ(text("args"), pwd + "/TAVRIN.CFG\n");
      EXPECT_EQ(text("TAVRIN.CFG"), c.copy);
      EXPECT_EQ(text("link"), bbs.dir.path() + "\n");
    } else {
      EXPECT_EQ(text("args"), bbs.OptionFile() + "\n");
      EXPECT_EQ(text("link"), "");
    }
    // The sysop's file is as it was, and nothing of the node directory is left.
    EXPECT_EQ(text("../TAVRIN.CFG"), c.option_file);
  }
}

}  // namespace
