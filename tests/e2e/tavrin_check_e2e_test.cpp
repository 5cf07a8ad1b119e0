// tavrin check as a sysop runs it: broken option files, each fault named with its file and line;
// the example passes; a drop file's caller and link; nothing written.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "examples/example_bbs.h"
#include "tests/e2e/tavrin_bbs.h"
#include "tests/support/door_node.h"
#include "tests/support/unprivileged_user.h"

namespace {

using tavrinbbs::Bbs;

// The example option file's lines, without their CR LF.
std::vector<std::string> ExampleLines() {
  std::vector<std::string> lines;
  std::istringstream in(doornode::ExampleFile("TAVRIN.CFG"));
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The line (1-based, as an editor numbers them) of the example that holds `text`.
int LineOf(const std::string& text) {
  const std::vector<std::string> lines = ExampleLines();
  return static_cast<int>(std::find(lines.begin(), lines.end(), text) - lines.begin()) + 1;
}

// Where the example's settings stand.
const int kScreenLine = LineOf("screens");
const int kYesColumnLine = kScreenLine + 2;  // then the row, the column and row of " No! "
const int kFirstReservedLine = LineOf("reserved");
const int kLastLine = static_cast<int>(ExampleLines().size());
int LabelLine(int item) {
  return LineOf(example_bbs::kItems[item - 1].label);
}

std::string Number(int n) {
  return std::to_string(n);
}

std::string Joined(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

// The example with line `n` (1-based) holding `text`.
std::string ExampleWith(int n, const std::string& text) {
  std::vector<std::string> lines = ExampleLines();
  lines.at(static_cast<std::size_t>(n - 1)) = text;
  return Joined(lines);
}

// The example with its lines from `first` to `last` ending in LF alone.
std::string ExampleWithLfFrom(int first, int last) {
  std::string text;
  const std::vector<std::string> lines = ExampleLines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    text += lines[i] + (n >= first && n <= last ? "\n" : "\r\n");
  }
  return text;
}

std::vector<std::string> OutputLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The names in `dir` and below, for telling that nothing was written.
std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    names.insert(e.path().string());
  }
  return names;
}

// What this user is called in tavrin's messages.
std::string ThisUser() {
  return "user " + std::string(getpwuid(geteuid())->pw_name);
}

// What the check tells of a store that tavrin run would make where there is none yet.
std::string NoStoreYet(const Bbs& bbs, const std::string& store = "tavrin.sqlite") {
  return bbs.dir.Path(store) +
         ": no option store there yet; the first call (tavrin run) makes it, in a directory " +
         ThisUser() + " may write" +
         (geteuid() == 0 ? "; root may write anywhere: to see what the BBS's user may, check as "
                           "that user (runuser -u USER -- tavrin check ...)"
                         : "");
}

// One fault the check must name: its line and a part of its text.
struct Expected {
  int line;
  std::string text;
};

// Each broken option file names its faults, each with its line, and no other: the last line
// counts them, and the exit code is 1. The screen directory is the example's own unless a case
// changes it: screens/YesNo.ans beside the option file.
TEST(TavrinCheckE2e, EachFaultIsNamedWithItsLine) {
  const std::string long_dir = "/" + std::string(70, 'd');
  const struct {
    const char* name;
    std::string option_file;
    std::vector<Expected> faults;
  } cases[] = {
      {"LF line ends: the whole file one line",
       Joined(ExampleLines(), "\n"),
       {{1,
         "the lines end with LF alone, which is no line end to the doors: they read the whole "
         "file as one line, so the screen directory, the answers' places and every label are "
         "empty; convert them with: sed -i 's/\\r*$/\\r/' $DIR/TAVRIN.CFG"}}},
      {"LF line ends on some lines",
       ExampleWithLfFrom(LabelLine(1), LabelLine(1) + 5),
       {{LabelLine(1), "lines " + Number(LabelLine(1)) + "-" + Number(LabelLine(1) + 5) +
                           " end with LF alone, which is no line end to the doors: they read "
                           "lines " +
                           Number(LabelLine(1)) + "-" + Number(LabelLine(1) + 6) +
                           " as one line, setting 9 (the label of item 1)"},
        {kLastLine, "the file has 45 setting lines, where the doors read 50"}}},
      {"the last line ending with LF alone",
       ExampleWithLfFrom(kLastLine, kLastLine),
       {{kLastLine, "line " + Number(kLastLine) +
                        " ends with LF alone, which is no line end to the doors: they keep the "
                        "LF as a character of setting 50 (help line 2 of item 14)"}}},
      {"a relative screen directory that is not there",
       ExampleWith(kScreenLine, "art"),
       {{kScreenLine,
         "the screen directory $DIR/art does not exist: the logon door shows no screen"}}},
      {"an absolute screen directory that is not there",
       ExampleWith(kScreenLine, "\\no\\such\\dir"),
       {{kScreenLine, "the screen directory /no/such/dir does not exist"}}},
      {"a drive letter",
       ExampleWith(kScreenLine, "C:\\BBS\\SCREENS"),
       {{kScreenLine,
         "does not exist (a DOS drive letter means nothing here: \"C:\" is a directory name)"}}},
      {"a blank after the screen directory",
       ExampleWith(kScreenLine, "screens "),
       {{kScreenLine, "does not exist (the blank at the end of the line is part of its name)"}}},
      {"no YesNo.ans in the screen directory",
       ExampleWith(kScreenLine, "."),
       {{kScreenLine,
         "there is no YesNo.ans in $DIR/. (the doors take the name in any case, YESNO.ANS "
         "too): the logon door shows no screen"}}},
      {"the screen's name longer than a door opens",
       ExampleWith(kScreenLine, long_dir),
       {{kScreenLine, "characters, but a door opens only the first 79 of a screen's name"}}},
      {"answers off the screen",
       Joined([] {
         std::vector<std::string> l = ExampleLines();
         const auto at = static_cast<std::size_t>(kYesColumnLine - 1);
         l[at] = "78", l[at + 1] = "24", l[at + 2] = "0", l[at + 3] = "26";
         return l;
       }()),
       {{kYesColumnLine,
         "\" Yes \" at column 78 runs past column 80: it is 5 columns wide, so 76 is the last "
         "column it can start in"},
        {kYesColumnLine + 1,
         "\" Yes \" on row 24 is under the sysop's status line (rows 24 and 25)"},
        {kYesColumnLine + 2, "\" No! \" at column 0 is off the screen (columns 1 to 80)"},
        {kYesColumnLine + 3, "\" No! \" on row 26 is off the screen (rows 1 to 25)"}}},
      {"answers on top of each other",
       ExampleWith(kYesColumnLine + 2, "30"),
       {{kYesColumnLine + 2,
         "\" No! \" at column 30 of row 15 lies over \" Yes \" at column 28 (each answer is "
         "5 columns wide): the caller sees \" Y No! \""}}},
      {"numbers the doors do not read as written",
       Joined([] {
         std::vector<std::string> l = ExampleLines();
         const auto at = static_cast<std::size_t>(kYesColumnLine - 1);
         l[at] = "284", l[at + 1] = "15 ", l[at + 3] = "";
         return l;
       }()),
       {{kYesColumnLine,
         "the column of \" Yes \", \"284\", is not in 0 to 255: the doors take it as 28"},
        {kYesColumnLine + 1,
         "the row of \" Yes \" is \"15 \", no number to the doors: nothing may follow its "
         "digits, not even a blank; it is taken as 0, off the screen"},
        {kYesColumnLine + 3,
         "the row of \" No! \" is an empty line; it is taken as 0, off the screen"}}},
      {"a UTF-8 label",
       ExampleWith(LabelLine(1), "Show the n\xC3\xA9ws bulletin"),
       {{LabelLine(1),
         "the label of item 1 is UTF-8 \"Show the n\xC3\xA9ws bulletin\", but the doors "
         "show code page 437, each character beyond ASCII as two or more glyphs: \"Show the "
         "n\xE2\x94\x9C\xE2\x8C\x90ws bulletin\""}}},
      {"UTF-8 beside code page 437 in a label",
       ExampleWith(LabelLine(1),
                   "Caf\xC3\xA9 \x81"
                   "ber"),
       {{LabelLine(1),
         "the label of item 1 holds UTF-8, but the doors show code page 437, each "
         "character beyond ASCII as two or more glyphs: \"Caf\xE2\x94\x9C\xE2\x8C"
         "\x90 \xC3\xBC"
         "ber\""}}},
      {"a UTF-8 apostrophe in a help line",
       ExampleWith(LabelLine(1) + 2, "No: it won\xE2\x80\x99t"),
       {{LabelLine(1) + 2,
         "help line 2 of item 1 is UTF-8 \"No: it won\xE2\x80\x99t\", but the "
         "doors show code page 437, each character beyond ASCII as two or "
         "more glyphs: \"No: it won\xCE\x93\xC3\x87\xC3\x96t\""}}},
      {"a control character in a help line",
       ExampleWith(LabelLine(1) + 1, "Yes:\tthe latest news"),
       {{LabelLine(1) + 1,
         "help line 1 of item 1 holds the control character TAB (09h) at column 5: the "
         "sysop's console shows it as the glyph \"\xE2\x97\x8B\""}}},
      {"too few lines",
       [] {
         std::vector<std::string> l = ExampleLines();
         l.resize(static_cast<std::size_t>(LabelLine(3) + 2));  // up to item 3's help lines
         return Joined(l);
       }(),
       {{LabelLine(3) + 2,
         "the file has 17 setting lines, where the doors read 50: from the label of item 4 "
         "on (setting 18) every setting is empty"}}},
      {"too many lines: an empty line after a setting",
       [] {
         std::vector<std::string> l = ExampleLines();
         l.insert(l.begin() + LabelLine(1) + 1, "");  // after item 1's first help line
         return Joined(l);
       }(),
       {{kLastLine + 1,
         "setting line 51 is ignored: the doors read the first 50 (an empty line after a "
         "setting is itself a setting: line " +
             Number(LabelLine(1) + 2) + ")"}}},
      {"a label too long for its row",
       ExampleWith(LabelLine(2), std::string(71, 'L')),
       {{LabelLine(2),
         "the label of item 2 is 71 characters long, but the editor has room for 70 from "
         "column 11 of its row: the rest runs onto the row below"}}},
      {"a help line too long for its row",
       ExampleWith(LabelLine(2) + 2, std::string(80, 'h')),
       {{LabelLine(2) + 2,
         "help line 2 of item 2 is 80 characters long, but the editor's help rows have room "
         "for 79"}}},
      {"a line the doors cut",
       ExampleWith(LabelLine(1) + 2, std::string(300, 'x')),
       {{LabelLine(1) + 2,
         "help line 2 of item 1 is 300 characters long: the doors keep its first 255"},
        {LabelLine(1) + 2,
         "help line 2 of item 1 is 255 characters long, but the editor's help rows have "
         "room for 79"}}},
      {"a UTF-8 byte order mark before the first comment",
       "\xEF\xBB\xBF" + doornode::ExampleFile("TAVRIN.CFG"),
       {{1,
         "the file begins with a UTF-8 byte order mark, which the doors read as the first "
         "three characters of line 1: so line 1 is no comment to them but setting 1"},
        // What follows from it: every setting is read from the line before the one meant.
        {kFirstReservedLine + 2, "the screen directory $DIR/reserved does not exist"},
        {kScreenLine, "the column of \" Yes \" is \"screens\", no number to the doors"},
        {kYesColumnLine + 2, "\" No! \" on row 47 is off the screen"},
        {kLastLine, "setting line 51 is ignored"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs;
    bbs.dir.MakeDir("screens");
    bbs.dir.WriteText("screens/YesNo.ans", doornode::ExampleFile("screens/YesNo.ans"));
    bbs.dir.WriteText("TAVRIN.CFG", c.option_file);
    const std::set<std::string> before = Entries(bbs.dir.path());

    const doorproc::RunResult run = bbs.Tavrin({"check", bbs.OptionFile()});
    EXPECT_TRUE(run.status.Exited(1)) << run.status.Describe() << "\n" << run.stderr_text;
    EXPECT_EQ(run.stderr_text, "");
    const std::vector<std::string> lines = OutputLines(run.stdout_text);
    for (const Expected& e : c.faults) {
      std::string text = e.text;
      if (const std::size_t at = text.find("$DIR"); at != std::string::npos) {
        text.replace(at, 4, bbs.dir.path());
      }
      const std::string head = bbs.OptionFile() + ":" + std::to_string(e.line) + ": ";
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [&](const std::string& l) {
                                return l.starts_with(head) && !l.starts_with(head + "note: ") &&
                                       l.find(text) != std::string::npos;
                              }))
          << "no line " << head << "..." << text << " in:\n"
          << run.stdout_text;
    }
    const std::size_t n = c.faults.size();
    EXPECT_EQ(lines.empty() ? "" : lines.back(),
              std::to_string(n) + (n == 1 ? " fault" : " faults"))
        << run.stdout_text;
    EXPECT_EQ(Entries(bbs.dir.path()), before);  // nothing written, no store made
  }
}

// The example as it comes passes, a relative option file too, YesNo.ans in another case, and
// labels of code page 437 beyond ASCII.
TEST(TavrinCheckE2e, TheExamplePasses) {
  const struct {
    const char* name;
    const char* screen;  // where the screen file is
    bool relative;       // the option file given relative to the current directory
    const char* label;   // item 1's label instead of the example's, when given
  } cases[] = {
      {"the example", "screens/YesNo.ans", false, nullptr},
      {"given as a relative path, checked from elsewhere", "screens/YesNo.ans", true, nullptr},
      {"the screen's name in another case", "SCREENS/YESNO.ANS", false, nullptr},
      {"code page 437 letters and glyphs", "screens/YesNo.ans", false,
       "V\x84"
       "lkommen \x94 \x81"
       "ber \xC9\xCD\xBB \xC3\xC4 \xAE\xAF \xC4\xBF \xCD\xBC \xC8\xBB \xC4\xB4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs;
    if (c.label != nullptr) bbs.dir.WriteText("TAVRIN.CFG", ExampleWith(LabelLine(1), c.label));
    const std::string screen = c.screen;
    bbs.dir.MakeDir(screen.substr(0, screen.find('/')));
    bbs.dir.WriteText(screen, doornode::ExampleFile("screens/YesNo.ans"));
    bbs.dir.MakeDir("elsewhere");
    doorproc::Options options;
    options.argv = {TAVRIN_PATH, "check", c.relative ? "../TAVRIN.CFG" : bbs.OptionFile()};
    options.cwd = c.relative ? bbs.dir.Path("elsewhere") : "";
    const doorproc::RunResult run = doorproc::Run(options);
    EXPECT_TRUE(run.status.Exited(0)) << run.status.Describe() << "\n" << run.stdout_text;
    const std::string file = options.argv[2];
    EXPECT_EQ(run.stdout_text,
              file + ":" + Number(kScreenLine) +
                  ": note: the screen directory \"screens\" is relative: tavrin run takes "
                  "it from the option file's directory, " +
                  bbs.dir.path() +
                  "/screens; a door started by a RemoteAccess BBS from its working directory, "
                  "the node directory\n" +
                  file + ": the option store (beside the option file): " + NoStoreYet(bbs) + "\n" +
                  file +
                  ": good: the doors read its 50 settings as written; the yes/no screen is " +
                  bbs.dir.Path(c.screen) + "\n");
    EXPECT_EQ(run.stderr_text, "");
  }
}

// With a drop file: the caller, node and link tavrin run would take, the store untouched; a drop
// file tavrin run would refuse is a fault.
TEST(TavrinCheckE2e, TellsTheCallerAndLinkOfADropFile) {
  const struct {
    const char* name;
    const char* drop_name;
    std::vector<std::string> lines;
    int code;
    std::string told;  // after the option file's lines; "DROP" stands for the drop file
  } cases[] = {
      {"DOOR32.SYS telnet", "door32.sys", tavrinbbs::Door32Lines({.comm_type = 2, .handle = 7}), 0,
       "DROP: the caller: Ann Caller, user record 12\n"
       "DROP: the node: 1\n"
       "DROP: the link: telnet:fd:7 (DOOR_COM1), the caller's telnet socket on descriptor 7 "
       "that the BBS passes\n"},
      {"DOOR32.SYS local", "DOOR32.SYS",
       tavrinbbs::Door32Lines({.comm_type = 0, .number = "3", .name = "Sysop"}), 0,
       "DROP: the caller: Sysop, user record 3\n"
       "DROP: the node: 1\n"
       "DROP: the link: none, a local call: the caller is at the sysop's console\n"},
      {"DOOR.SYS", "DOOR.SYS", tavrinbbs::DoorSysLines({}), 0,
       "DROP: the caller: Bob Caller, user record 33\n"
       "DROP: the node: 1\n"
       "DROP: the link: stdio (DOOR_COM1), the caller on standard input and output\n"},
      {"DORINFO1.DEF, no record number",
       "DORINFO1.DEF",
       {"BBS", "Sy", "Sop", "COM1", "38400 BAUD,N,8,1", "0", "Cid", "Caller", "Delft", "1", "20",
        "30"},
       0,
       "DROP: the caller: Cid Caller, no user record number (a DORINFOn.DEF has none): the store "
       "knows the caller by name alone\n"
       "DROP: the node: 1\n"
       "DROP: the link: stdio (DOOR_COM1), the caller on standard input and output\n"},
      {"a bad comm type", "door32.sys", tavrinbbs::Door32Lines({.comm_type = 5}), 1,
       "DROP line 1: the comm type \"5\" is not 0, 1 or 2\n1 fault\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs;
    bbs.dir.MakeDir("screens");
    bbs.dir.WriteText("screens/YesNo.ans", doornode::ExampleFile("screens/YesNo.ans"));
    bbs.dir.MakeDir("node1");
    const std::string drop = "node1/" + std::string(c.drop_name);
    bbs.dir.WriteText(drop, tavrinbbs::DosText(c.lines));
    const std::set<std::string> before = Entries(bbs.dir.path());

    const doorproc::RunResult run = bbs.Tavrin({"check", bbs.OptionFile(), bbs.dir.Path(drop)});
    EXPECT_TRUE(run.status.Exited(c.code)) << run.status.Describe() << "\n" << run.stderr_text;
    std::string told = c.told;
    for (std::size_t at; (at = told.find("DROP")) != std::string::npos;) {
      told.replace(at, 4, bbs.dir.Path(drop));
    }
    EXPECT_TRUE(run.stdout_text.ends_with("/YesNo.ans\n" + told)) << run.stdout_text;
    EXPECT_EQ(Entries(bbs.dir.path()), before);  // no store, no node directory
  }
}

// The option store tavrin run would use for the option file is named, by the same rule as run
// (--store, else TAVRIN_STORE, else beside the option file), with whether run could make or
// write it there: a store run would refuse is a fault, and no "good" is said. Run as a user
// who is not root, as a BBS runs its doors; nothing is made.
TEST(TavrinCheckE2e, AStoreTavrinRunWouldRefuseIsAFault) {
  RUN_AS_UNPRIVILEGED_USER();
  const std::string user = ThisUser();
  const std::string usr_store = "/usr/share/doc/tavrin-doors/examples/tavrin.sqlite";
  const std::string under_usr =
      usr_store +
      ": tavrin makes no option store under /usr, where the system's files are (a package's "
      "update replaces them): copy the option file, with its screens, to a directory of the "
      "BBS's that " +
      user +
      " may write, where tavrin run makes the store beside it, or name a store with --store or "
      "TAVRIN_STORE (such as /var/lib/tavrin/tavrin.sqlite)";
  const struct {
    const char* name;
    std::function<void(Bbs&)> prepare;
    std::vector<std::string> args;  // before the option file; "$DIR" the BBS's directory
    std::string variable;           // TAVRIN_STORE; empty: unset
    bool fault;
    std::function<std::string(const Bbs&)> told;  // after "FILE: the option store "
  } cases[] = {
      {"none yet beside the option file",
       [](Bbs&) {},
       {},
       "",
       false,
       [](const Bbs& bbs) { return "(beside the option file): " + NoStoreYet(bbs); }},
      {"the store a call made",
       [](Bbs& bbs) { tavrinbbs::StoreAnn(bbs); },
       {},
       "",
       false,
       [&](const Bbs& bbs) {
         return "(beside the option file): " + bbs.Store() + ": an option store " + user +
                " may write";
       }},
      {"--store in another directory",
       [](Bbs& bbs) { bbs.dir.MakeDir("var"); },
       {"--store", "$DIR/var/options.sqlite"},
       usr_store,
       false,
       [](const Bbs& bbs) { return "(--store): " + NoStoreYet(bbs, "var/options.sqlite"); }},
      {"--store under /usr",
       [](Bbs&) {},
       {"--store", usr_store},
       "",
       true,
       [&](const Bbs&) { return "(--store): " + under_usr; }},
      {"TAVRIN_STORE under /usr",
       [](Bbs&) {},
       {},
       usr_store,
       true,
       [&](const Bbs&) { return "(TAVRIN_STORE): " + under_usr; }},
      {"the option file's directory not writable by the BBS's user",
       [](Bbs& bbs) { bbs.dir.Chmod(".", 0555); },
       {},
       "",
       true,
       [&](const Bbs& bbs) {
         return "(beside the option file): " + bbs.dir.path() +
                ": the option store's directory is not writable by " + user +
                " (Permission denied, owner " + user +
                ", mode 0555), and SQLite makes the store there and keeps its journal files "
                "(tavrin.sqlite-wal and tavrin.sqlite-shm) beside the store; make the directory "
                "writable by " +
                user + " (chown or chmod), or name another store with --store or TAVRIN_STORE";
       }},
      {"a file there that is no store",
       [](Bbs& bbs) { bbs.dir.WriteText("tavrin.sqlite", "x"); },
       {},
       "",
       true,
       [](const Bbs& bbs) {
         return "(beside the option file): " + bbs.Store() +
                ": not an option store (an SQLite file), where tavrin run would stop; move it "
                "away (the first call then makes a store there), or name another store with "
                "--store or TAVRIN_STORE";
       }},
      {"a PostgreSQL URI with a password",
       [](Bbs&) {},
       {"--store", "postgresql://bbs:secret@db.example.org/tavrin"},
       "",
       true,
       [](const Bbs&) {
         return std::string(
             "(--store): postgresql://bbs:***@db.example.org/tavrin: a password in the store's "
             "URI would stand on command lines and in logs; give it in libpq's password file "
             "(~/.pgpass, or the file PGPASSFILE names) or in a service file (PGSERVICE or "
             "service=NAME, with ~/.pg_service.conf)");
       }},
      // Once taken as an SQLite file of that name, made where tavrin run was started.
      {"libpq's keyword=value form in place of a URI",
       [](Bbs&) {},
       {"--store", "host=db.example.org dbname=tavrin password=secret"},
       "",
       true,
       [](const Bbs&) {
         return std::string(
             "(--store): \"host=...\": libpq's keyword=value form, which tavrin does not take "
             "for a store (it would be an SQLite file of that name): give a PostgreSQL store as "
             "a URI, postgresql://USER@HOST/DATABASE?PARAMETER=VALUE, or such a file as ./NAME");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs;
    bbs.dir.MakeDir("screens");
    bbs.dir.WriteText("screens/YesNo.ans", doornode::ExampleFile("screens/YesNo.ans"));
    c.prepare(bbs);
    const std::set<std::string> before = Entries(bbs.dir.path());
    doorproc::Options options;
    options.argv = {TAVRIN_PATH, "check"};
    for (std::string arg : c.args) {
      if (const std::size_t at = arg.find("$DIR"); at != std::string::npos) {
        arg.replace(at, 4, bbs.dir.path());
      }
      options.argv.push_back(arg);
    }
    options.argv.push_back(bbs.OptionFile());
    if (c.variable.empty()) {
      options.unset_env = {"TAVRIN_STORE"};
    } else {
      options.env = {{"TAVRIN_STORE", c.variable}};
    }
    const doorproc::RunResult run = doorproc::Run(options);
    EXPECT_TRUE(run.status.Exited(c.fault ? 1 : 0)) << run.status.Describe() << run.stdout_text;
    EXPECT_EQ(run.stderr_text, "");
    const std::vector<std::string> lines = OutputLines(run.stdout_text);
    const std::string store_line = bbs.OptionFile() + ": the option store " + c.told(bbs);
    EXPECT_NE(std::find(lines.begin(), lines.end(), store_line), lines.end())
        << "no line " << store_line << " in:\n"
        << run.stdout_text;
    const bool good = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.starts_with(bbs.OptionFile() + ": good: ");
    });
    EXPECT_EQ(good, !c.fault) << run.stdout_text;
    if (c.fault) {
      EXPECT_EQ(lines.back(), "1 fault");
    }
    bbs.dir.Chmod(".", 0755);
    EXPECT_EQ(Entries(bbs.dir.path()), before);  // nothing made, the store not even opened
  }
}

TEST(TavrinCheckE2e, BadArgumentsAreExitCodeTwo) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"check"}, "tavrin: needs OPTIONFILE (try 'tavrin check --help')\n"},
      {{"check", "a", "b", "c"},
       "tavrin: takes OPTIONFILE [DROPFILE] (try 'tavrin check --help')\n"},
      {{"check", "--store"}, "tavrin: --store needs a value (try 'tavrin check --help')\n"},
      {{"check", "--frob", "a"}, "tavrin: unknown option --frob (try 'tavrin check --help')\n"},
  };
  Bbs bbs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size());
    const doorproc::RunResult run = bbs.Tavrin(c.args);
    EXPECT_TRUE(run.status.Exited(2)) << run.status.Describe();
    EXPECT_EQ(run.stderr_text, c.message);
    EXPECT_EQ(run.stdout_text, "");
  }
  // A file the doors cannot open is a fault of the file, not of the arguments.
  const doorproc::RunResult missing = bbs.Tavrin({"check", bbs.dir.Path("MISSING.CFG")});
  EXPECT_TRUE(missing.status.Exited(1)) << missing.status.Describe();
  EXPECT_EQ(missing.stdout_text,
            bbs.dir.Path("MISSING.CFG") +
                ": cannot be read (File not found): the doors end at once "
                "with exit code 2 and show nothing\n" +
                bbs.dir.Path("MISSING.CFG") +
                ": the option store (beside the option file): " + NoStoreYet(bbs) + "\n1 fault\n");
}

}  // namespace
