// The drop file readers: DOOR32.SYS, DOOR.SYS and DORINFOn.DEF as BBSes write them, and the bad
// ones a sysop meets.
#include "tavrin/drop_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tavrin/drop_lines.h"
#include "tavrin/drop_text.h"
#include "tests/support/bbs_fixture.h"

namespace {

using door::GraphicsMode;
using platform::LinkAddress;
using tavrin::DropCaller;
using tavrin::DropKind;

std::string Lines(const std::vector<std::string>& lines, const char* eol = "\r\n") {
  std::string text;
  for (const std::string& line : lines) text += line + eol;
  return text;
}

std::vector<std::string> Door32(const std::string& comm = "2", const std::string& handle = "7") {
  return {comm, handle, "38400", "Test BBS", "12", "Ann Caller", "Annie", "100", "60", "1", "1"};
}

std::vector<std::string> DoorSys() {
  std::vector<std::string> lines(52, "0");
  lines[0] = "COM1:", lines[1] = "19200", lines[9] = "Bob Caller", lines[10] = "Leiden, NL";
  lines[11] = "071-555-0101", lines[12] = "071-555-0102", lines[14] = "50", lines[15] = "17";
  lines[16] = "12/24/95", lines[18] = "45", lines[19] = "GR", lines[25] = "33";
  lines[27] = "4", lines[28] = "9", lines[29] = "120", lines[31] = "07/04/70";
  lines[35] = "Bobby", lines[44] = "20:15", lines[47] = "640", lines[48] = "5120";
  return lines;
}

std::vector<std::string> DorInfo() {
  return {"Test BBS", "Sy", "Sop", "COM1", "2400 BAUD,N,8,1", "0", "Cid", "Caller", "Delft, NL",
          "1",        "20", "30",  "-1"};
}

bool Read(DropKind kind, const std::string& text, DropCaller& caller, std::string& error) {
  const tavrin::DropLines lines("FILE", text);
  caller = DropCaller{};
  switch (kind) {
    case DropKind::Door32Sys:
      return tavrin::ReadDoor32Sys(lines, caller, error);
    case DropKind::DoorSys:
      return tavrin::ReadDoorSys(lines, caller, error);
    case DropKind::DorInfo:
      return tavrin::ReadDorInfoDef(lines, caller, error);
  }
  return false;
}

TEST(DropFile, EachKindGivesTheCallerAndTheLink) {
  DropCaller c;
  std::string error;
  ASSERT_TRUE(Read(DropKind::Door32Sys, Lines(Door32()), c, error)) << error;
  EXPECT_EQ(c.link, LinkAddress::OnDescriptor(7, true));
  EXPECT_EQ(c.speed, 38400u);
  EXPECT_EQ(c.record_number, 12);
  EXPECT_EQ(c.name, "Ann Caller");
  EXPECT_EQ(c.handle, "Annie");
  EXPECT_EQ(c.security, 100);
  EXPECT_EQ(c.minutes_left, 60);
  EXPECT_EQ(c.graphics, GraphicsMode::Ansi);

  ASSERT_TRUE(Read(DropKind::DoorSys, Lines(DoorSys()), c, error)) << error;
  EXPECT_EQ(c.link, LinkAddress::OnStdio());
  EXPECT_EQ(c.speed, 19200u);
  EXPECT_EQ(c.name, "Bob Caller");
  EXPECT_EQ(c.location, "Leiden, NL");
  EXPECT_EQ(c.voice_phone, "071-555-0101");
  EXPECT_EQ(c.data_phone, "071-555-0102");
  EXPECT_EQ(c.security, 50);
  EXPECT_EQ(c.times_called, 17);
  EXPECT_EQ(c.last_date, "12-24-95");
  EXPECT_EQ(c.last_time, "20:15");
  EXPECT_EQ(c.birth_date, "07-04-70");
  EXPECT_EQ(c.minutes_left, 45);
  EXPECT_EQ(c.graphics, GraphicsMode::Ansi);
  EXPECT_EQ(c.record_number, 33);
  EXPECT_EQ(c.uploads, 4);
  EXPECT_EQ(c.downloads, 9);
  EXPECT_EQ(c.kb_downloaded_today, 120u);
  EXPECT_EQ(c.uploads_k, 640);
  EXPECT_EQ(c.downloads_k, 5120);
  EXPECT_EQ(c.handle, "Bobby");

  ASSERT_TRUE(Read(DropKind::DorInfo, Lines(DorInfo()), c, error)) << error;
  EXPECT_EQ(c.link, LinkAddress::OnStdio());
  EXPECT_EQ(c.speed, 2400u);
  EXPECT_EQ(c.name, "Cid Caller");
  EXPECT_EQ(c.location, "Delft, NL");
  EXPECT_EQ(c.graphics, GraphicsMode::Ansi);
  EXPECT_EQ(c.security, 20);
  EXPECT_EQ(c.minutes_left, 30);
  EXPECT_FALSE(c.record_number.has_value());
}

// Each changed line of a good file, and what the caller then is.
TEST(DropFile, LinesAsBbsesWriteThem) {
  const struct {
    const char* name;
    DropKind kind;
    std::size_t line;  // 1-based
    std::string value;
    std::function<bool(const DropCaller&)> expect;
  } cases[] = {
      {"comm type 1: the descriptor as it is", DropKind::Door32Sys, 1, "1",
       [](const DropCaller& c) { return c.link == LinkAddress::OnDescriptor(7); }},
      {"comm type 0: local, the handle not read", DropKind::Door32Sys, 1, "0",
       [](const DropCaller& c) { return !c.link; }},
      {"emulation 0 plain", DropKind::Door32Sys, 10, "0",
       [](const DropCaller& c) { return c.graphics == GraphicsMode::Plain; }},
      {"emulation 2 AVATAR", DropKind::Door32Sys, 10, "2",
       [](const DropCaller& c) { return c.graphics == GraphicsMode::Avatar; }},
      {"emulation 3 (RIP) ANSI", DropKind::Door32Sys, 10, "3",
       [](const DropCaller& c) { return c.graphics == GraphicsMode::Ansi; }},
      {"emulation 4 (maximum) ANSI", DropKind::Door32Sys, 10, "4",
       [](const DropCaller& c) { return c.graphics == GraphicsMode::Ansi; }},
      {"minutes beyond 32000 are cut", DropKind::Door32Sys, 9, "99999",
       [](const DropCaller& c) { return c.minutes_left == 32000; }},
      {"negative minutes are 0", DropKind::Door32Sys, 9, "-5",
       [](const DropCaller& c) { return c.minutes_left == 0; }},
      {"a name with control bytes loses them", DropKind::Door32Sys, 6, "Ann\x1b[2J\x07 Caller",
       [](const DropCaller& c) { return c.name == "Ann[2J Caller"; }},
      {"a UTF-8 name becomes code page 437", DropKind::Door32Sys, 6, "J\xc3\xbcrgen \xe2\x82\xac",
       [](const DropCaller& c) { return c.name == "J\x81rgen ?"; }},
      {"a code page 437 name stays as it is", DropKind::Door32Sys, 6, "J\x81rgen",
       [](const DropCaller& c) { return c.name == "J\x81rgen"; }},
      {"spaces around numbers", DropKind::Door32Sys, 3, "  2400 ",
       [](const DropCaller& c) { return c.speed == 2400; }},
      {"DOOR.SYS COM0: is local", DropKind::DoorSys, 1,
       "COM0:", [](const DropCaller& c) { return !c.link; }},
      {"DOOR.SYS port in lower case", DropKind::DoorSys, 1,
       "com2:", [](const DropCaller& c) { return c.link == LinkAddress::OnStdio(); }},
      {"DOOR.SYS NG is plain", DropKind::DoorSys, 20, "NG",
       [](const DropCaller& c) { return c.graphics == GraphicsMode::Plain; }},
      {"DOOR.SYS counters that are not numbers are 0", DropKind::DoorSys, 28, "many",
       [](const DropCaller& c) { return c.uploads == 0; }},
      {"DORINFO COM0 is local", DropKind::DorInfo, 4, "COM0",
       [](const DropCaller& c) { return !c.link; }},
      {"DORINFO graphics 0 is plain", DropKind::DorInfo, 10, "0",
       [](const DropCaller& c) { return c.graphics == GraphicsMode::Plain; }},
      {"DORINFO without a last name", DropKind::DorInfo, 8, "",
       [](const DropCaller& c) { return c.name == "Cid"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = c.kind == DropKind::Door32Sys ? Door32()
                                     : c.kind == DropKind::DoorSys ? DoorSys()
                                                                   : DorInfo();
    lines[c.line - 1] = c.value;
    DropCaller caller;
    std::string error;
    ASSERT_TRUE(Read(c.kind, Lines(lines), caller, error)) << error;
    EXPECT_TRUE(c.expect(caller));
  }
}

TEST(DropFile, LineEndsAndTheEndOfTheFile) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"LF only", Lines(Door32(), "\n")},
      {"no line end after the last line", Lines(Door32()).substr(0, Lines(Door32()).size() - 2)},
      {"Ctrl-Z after the last line", Lines(Door32()) + "\x1a" + "garbage\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DropCaller caller;
    std::string error;
    ASSERT_TRUE(Read(DropKind::Door32Sys, c.text, caller, error)) << error;
    EXPECT_EQ(caller.name, "Ann Caller");
    EXPECT_EQ(caller.minutes_left, 60);
  }
}

// Bad files give one line naming the file and the line.
TEST(DropFile, BadFilesAreRefusedWithOneLine) {
  const struct {
    const char* name;
    DropKind kind;
    std::size_t line;  // 0: cut the file to `value` lines
    std::string value;
    const char* error;
  } cases[] = {
      {"lines missing", DropKind::Door32Sys, 0, "9",
       "FILE: 9 lines, where DOOR32.SYS has at least 11"},
      {"a comm type that is no number", DropKind::Door32Sys, 1, "telnet",
       "FILE line 1: the comm type is not a number: \"telnet\""},
      {"a comm type out of range", DropKind::Door32Sys, 1, "3",
       "FILE line 1: the comm type \"3\" is not 0, 1 or 2"},
      {"a handle that is no number", DropKind::Door32Sys, 2, "sock",
       "FILE line 2: the handle is not a number: \"sock\""},
      {"a negative handle", DropKind::Door32Sys, 2, "-1",
       "FILE line 2: the handle \"-1\" is not a descriptor"},
      {"a speed that is no number", DropKind::Door32Sys, 3, "fast",
       "FILE line 3: the speed is not a number: \"fast\""},
      {"minutes that are no number", DropKind::Door32Sys, 9, "60 min",
       "FILE line 9: the minutes left is not a number: \"60 min\""},
      {"DOOR.SYS lines missing", DropKind::DoorSys, 0, "30",
       "FILE: 30 lines, where DOOR.SYS has at least 31"},
      {"DOOR.SYS without a port", DropKind::DoorSys, 1, "38400",
       "FILE line 1: the port \"38400\" is not COM0: to COM99:"},
      {"DOOR.SYS speed", DropKind::DoorSys, 2, "", "FILE line 2: the speed is not a number: \"\""},
      {"DOOR.SYS minutes", DropKind::DoorSys, 19, "lots",
       "FILE line 19: the minutes left is not a number: \"lots\""},
      {"DORINFO speed", DropKind::DorInfo, 5, "FAST,N,8,1",
       "FILE line 5: the speed is not a number: \"FAST,N,8,1\""},
      {"DORINFO lines missing", DropKind::DorInfo, 0, "11",
       "FILE: 11 lines, where DORINFOn.DEF has at least 12"},
      {"DORINFO too short to hold the port", DropKind::DorInfo, 0, "3",
       "FILE: 3 lines, where DORINFOn.DEF has at least 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = c.kind == DropKind::Door32Sys ? Door32()
                                     : c.kind == DropKind::DoorSys ? DoorSys()
                                                                   : DorInfo();
    if (c.line == 0) {
      lines.resize(std::stoul(c.value));
    } else {
      lines[c.line - 1] = c.value;
    }
    DropCaller caller;
    std::string error;
    EXPECT_FALSE(Read(c.kind, Lines(lines), caller, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(DropFile, FoundByNameInAnyCaseAndInADirectoryInOrder) {
  bbs::BbsDir dir;
  const struct {
    std::vector<std::string> files;
    const char* found;  // nullptr: none
    DropKind kind;
  } cases[] = {
      {{"door32.sys"}, "door32.sys", DropKind::Door32Sys},
      {{"DORINFO1.DEF", "Door.Sys", "DOOR32.SYS"}, "DOOR32.SYS", DropKind::Door32Sys},
      {{"dorinfo2.def", "door.sys"}, "door.sys", DropKind::DoorSys},
      {{"DORINFO2.DEF", "dorinfo1.def"}, "dorinfo1.def", DropKind::DorInfo},
      {{"DORINFO.DEF", "door32.txt", "exitinfo.bbs"}, nullptr, DropKind::Door32Sys},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string node = "node" + std::to_string(++n);
    SCOPED_TRACE(node);
    dir.MakeDir(node);
    for (const std::string& f : c.files) dir.WriteText(node + "/" + f, "x");
    std::string file, error;
    DropKind kind;
    const bool found = tavrin::FindDropFile(dir.Path(node), file, kind, error);
    ASSERT_EQ(found, c.found != nullptr) << error;
    if (!found) continue;
    EXPECT_EQ(file, dir.Path(node + "/" + c.found));
    EXPECT_EQ(kind, c.kind);
    // The file itself, named directly.
    ASSERT_TRUE(tavrin::FindDropFile(file, file, kind, error)) << error;
    EXPECT_EQ(kind, c.kind);
  }
  std::string file, error;
  DropKind kind;
  dir.WriteText("CALLER.TXT", "x");
  EXPECT_FALSE(tavrin::FindDropFile(dir.Path("CALLER.TXT"), file, kind, error));
  EXPECT_NE(error.find("not a drop file name"), std::string::npos) << error;
  EXPECT_FALSE(tavrin::FindDropFile(dir.Path("missing/DOOR32.SYS"), file, kind, error));
}

// A DOOR.SYS named DOOR32.SYS (or the other way round) is refused by its first line.
TEST(DropFile, TheContentMustMatchTheName) {
  DropCaller caller;
  std::string error;
  EXPECT_FALSE(Read(DropKind::Door32Sys, Lines(DoorSys()), caller, error));
  EXPECT_EQ(error, "FILE line 1: the comm type is not a number: \"COM1:\"");
  EXPECT_FALSE(Read(DropKind::DoorSys, Lines(Door32()), caller, error));
  EXPECT_EQ(error, "FILE line 1: the port \"2\" is not COM0: to COM99:");
}

// The node each kind names, read from real files: DOOR32.SYS line 11, DOOR.SYS line 4, the n
// of DORINFOn.DEF. A node line that is no number from 0 to 65535 gives no node, never an error.
TEST(DropFile, TheNodeTheCallIsOn) {
  std::vector<std::string> door_sys = DoorSys();
  door_sys[3] = "2";
  std::vector<std::string> door32 = Door32();
  const auto door32_node = [&door32](const std::string& node) {
    door32[10] = node;
    return Lines(door32);
  };
  const struct {
    std::string file;
    std::string text;
    std::optional<std::uint16_t> node;
  } cases[] = {
      {"DOOR32.SYS", door32_node("1"), 1},
      {"DOOR32.SYS", door32_node("65535"), 65535},
      {"DOOR32.SYS", door32_node("65536"), std::nullopt},
      {"DOOR32.SYS", door32_node("node 3"), std::nullopt},
      {"DOOR32.SYS", door32_node(""), std::nullopt},
      {"DOOR.SYS", Lines(door_sys), 2},
      {"DORINFO1.DEF", Lines(DorInfo()), 1},
      {"dorinfo12.def", Lines(DorInfo()), 12},
      {"DORINFOA.DEF", Lines(DorInfo()), std::nullopt},
  };
  bbs::BbsDir dir;
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(++row) + ": " + c.file);
    dir.WriteText(c.file, c.text);
    std::string file, error;
    DropKind kind;
    DropCaller caller;
    ASSERT_TRUE(tavrin::FindDropFile(dir.Path(c.file), file, kind, error)) << error;
    ASSERT_TRUE(tavrin::ReadDropFile(file, kind, caller, error)) << error;
    EXPECT_EQ(caller.node, c.node);
  }
}

TEST(CallerText, ControlsDroppedUtf8ConvertedSpacesTrimmed) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"  Ann  ", "Ann"},
      {"\x01\x7f"
       "A\tB\r",
       "AB"},
      {"\xc3\x85sa \xc3\xb1",
       "\x8f"
       "sa \xa4"},                // valid UTF-8
      {"\xc3(", "\xc3("},         // not UTF-8: code page 437 as it is
      {"\xe2\x98\xba", ""},       // U+263A is the glyph of 01h, a control
      {"\xf0\x9f\x98\x80", "?"},  // no such glyph
  };
  for (const auto& c : cases) EXPECT_EQ(tavrin::CallerText(c.in), c.out) << c.in;
}

}  // namespace
