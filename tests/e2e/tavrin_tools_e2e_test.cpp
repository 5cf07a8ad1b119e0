// tavrin options and tavrin exitinfo as a sysop runs them, and what every subcommand answers to
// --help, --version and a bad argument.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/tavrin_bbs.h"
#include "tests/support/door_node.h"
#include "tests/support/version1_store.h"

namespace {

using tavrinbbs::Bbs;
using tavrinbbs::StoreKind;

class TavrinToolsE2e : public testing::TestWithParam<StoreKind> {};
INSTANTIATE_TEST_SUITE_P(Stores, TavrinToolsE2e, tavrinbbs::kStoreKinds, tavrinbbs::StoreKindName);

// Whether `text` has the form of `shape`, where '9' stands for any digit.
bool HasShape(std::string_view text, std::string_view shape) {
  return text.size() == shape.size() &&
         std::equal(text.begin(), text.end(), shape.begin(),
                    [](char t, char s) { return s == '9' ? t >= '0' && t <= '9' : t == s; });
}

// `options list` output with each stored time, text (to the second) and JSON (to the
// microsecond), as "T"; a time not of its form stays.
std::string WithoutTimes(std::string listed) {
  const struct {
    std::string_view before, shape;
  } times[] = {{"\tstored ", "9999-99-99T99:99:99Z"},
               {"\"stored_at\": ", "\"9999-99-99T99:99:99.999999Z\""}};
  for (const auto& t : times) {
    for (std::size_t at = listed.find(t.before); at != std::string::npos;
         at = listed.find(t.before, at + 1)) {
      const std::size_t start = at + t.before.size();
      if (HasShape(std::string_view(listed).substr(start, t.shape.size()), t.shape)) {
        listed.replace(start, t.shape.size(), "T");
      }
    }
  }
  return listed;
}

// The fields of each line of `text`, split at tabs.
std::vector<std::vector<std::string>> Fields(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.emplace_back();
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) lines.back().push_back(field);
  }
  return lines;
}

// Store one local caller (a DORINFO1.DEF when `number` is empty) with flag sets C and D.
void Store(Bbs& bbs, const std::string& number, const std::string& name, const char* c,
           const char* d) {
  // The directory and the door are named after the caller's name, not the number, so Zed and Amy,
  // who both call as number 7, don't overwrite each other's files.
  const std::string node = "node-" + name;
  bbs.dir.MakeDir(node);
  if (number.empty()) {
    // This drop file has no line for a caller number, so the row is stored without one: the list
    // shows it as "-" and the JSON as null. The whole name goes on the first-name line and the
    // last-name line after it stays empty.
    bbs.dir.WriteText(node + "/DORINFO1.DEF",
                      tavrinbbs::DosText({"BBS", "Sy", "Sop", "COM0", "0 BAUD,N,8,1", "0", name, "",
                                          "Delft", "1", "20", "30"}));
  } else {
    bbs.dir.WriteText(node + "/DOOR32.SYS", tavrinbbs::DosText(tavrinbbs::Door32Lines(
                                                {.comm_type = 0, .number = number, .name = name})));
  }
  // The row is made by a real run of tavrin with a door that sets the flags, not by writing to the
  // database. The function returns void because ASSERT_TRUE needs that, and a failure there ends
  // only this function, not the test that called it.
  const doorproc::RunResult run = bbs.Tavrin(
      {"run", bbs.dir.Path(node), bbs.FlagsDoor("flags-" + name, c, d), bbs.OptionFile()});
  ASSERT_TRUE(run.status.Exited(0)) << run.stderr_text;
}

TEST_P(TavrinToolsE2e, OptionsListAndForget) {
  Bbs bbs(GetParam());
  const auto before = std::chrono::system_clock::now();
  Store(bbs, "7", "Zed", "03", "FF");
  Store(bbs, "", "Nameless", "00", "01");
  Store(bbs, "7", "Amy", "80", "00");  // the same number, another caller
  const std::string store = bbs.Store();

  const auto after = std::chrono::system_clock::now();
  doorproc::RunResult list = bbs.Tavrin({"options", "--store", store, "list"});
  EXPECT_TRUE(list.status.Exited(0)) << list.stderr_text;
  EXPECT_EQ(WithoutTimes(list.stdout_text),
            "NUMBER\tNAME\tFLAGS C\tFLAGS D\tANSWER\tSET UP\tITEMS 1-14\tSTORED (UTC)\n"
            "-\tNameless\tC=00\tD=01\tanswer No!\tset up\titems off off off off off off off off off"
            " off off off off off\tstored T\n"
            "7\tAmy\tC=80\tD=00\tanswer No!\tnot set up\titems off off off off off off on off off"
            " off off off off off\tstored T\n"
            "7\tZed\tC=03\tD=FF\tanswer Yes\tset up\titems on off off off off off off on on on on"
            " on on on\tstored T\n");

  list = bbs.Tavrin({"options", "list", "--json", "--store=" + store});
  EXPECT_TRUE(list.status.Exited(0)) << list.stderr_text;
  EXPECT_EQ(
      WithoutTimes(list.stdout_text),
      "[\n"
      "  {\"number\": null, \"name\": \"Nameless\", \"flags_c\": 0, \"flags_d\": 1, "
      "\"answer\": \"No!\", \"set_up\": true, \"items\": [false, false, false, false, false, "
      "false, false, false, false, false, false, false, false, false], \"stored_at\": T},\n"
      "  {\"number\": 7, \"name\": \"Amy\", \"flags_c\": 128, \"flags_d\": 0, \"answer\": "
      "\"No!\", \"set_up\": false, \"items\": [false, false, false, false, false, false, "
      "true, false, false, false, false, false, false, false], \"stored_at\": T},\n"
      "  {\"number\": 7, \"name\": \"Zed\", \"flags_c\": 3, \"flags_d\": 255, \"answer\": "
      "\"Yes\", \"set_up\": true, \"items\": [true, false, false, false, false, false, false, "
      "true, true, true, true, true, true, true], \"stored_at\": T}\n"
      "]\n");
  // Each time is the UTC time of the caller's run, between the first run's start and the last
  // one's end (to the second in the text list).
  const auto utc_seconds = [](std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return std::string(text);
  };
  const std::string_view key = "\"stored_at\": \"";
  int stamps = 0;
  for (std::size_t at = list.stdout_text.find(key); at != std::string::npos;
       at = list.stdout_text.find(key, at + 1), ++stamps) {
    const std::string time = list.stdout_text.substr(at + key.size(), 19);
    EXPECT_GE(time, utc_seconds(before)) << time;
    EXPECT_LE(time, utc_seconds(after)) << time;
  }
  EXPECT_EQ(stamps, 3);

  const struct {
    std::vector<std::string> args;
    int code;
    const char* stderr_text;
  } forgets[] = {
      {{"7", "Zed"}, 0, ""},
      {{"7", "Zed"}, 1, ": no caller 7 \"Zed\"\n"},
      {{"-", "Nameless"}, 0, ""},
      {{"seven", "Amy"}, 1, "NUMBER \"seven\" is not a number or -"},
  };
  for (const auto& f : forgets) {
    SCOPED_TRACE(f.args[0] + " " + f.args[1]);
    const doorproc::RunResult forget =
        bbs.Tavrin({"options", "--store", store, "forget", f.args[0], f.args[1]});
    EXPECT_TRUE(forget.status.Exited(f.code)) << forget.status.Describe();
    EXPECT_NE(forget.stderr_text.find(f.stderr_text), std::string::npos) << forget.stderr_text;
  }
  EXPECT_EQ(bbs.Listed(),
            "7\tAmy\tC=80\tD=00\tanswer No!\tnot set up\titems off off off off off off on off off"
            " off off off off off\n");

  // A store that is not there is not made by options.
  if (GetParam() == StoreKind::Sqlite) {
    const doorproc::RunResult missing =
        bbs.Tavrin({"options", "--store", bbs.dir.Path("none.sqlite"), "list"});
    EXPECT_TRUE(missing.status.Exited(1));
    EXPECT_EQ(missing.stderr_text, "tavrin: " + bbs.dir.Path("none.sqlite") +
                                       ": no option store there yet; the first call (tavrin run) "
                                       "makes it\n");
    EXPECT_FALSE(bbs.dir.Exists("none.sqlite"));
  } else {
    pgtest::Server& server = pgtest::Server::Shared();
    const std::string empty = server.NewDatabase();
    const doorproc::RunResult missing =
        bbs.Tavrin({"options", "--store", server.Uri(empty), "list"});
    EXPECT_TRUE(missing.status.Exited(1));
    EXPECT_EQ(missing.stderr_text, "tavrin: " + server.Uri(empty) +
                                       ": no option store in this database (no table "
                                       "tavrin.store_info)\n");
    EXPECT_EQ(server.Query(empty, "SELECT count(*) FROM pg_namespace WHERE nspname = 'tavrin'"),
              "0");
  }
}

// tavrin options get: one caller, found by the name as a drop file has it (UTF-8 or code page
// 437, any case, cut as the doors see it); exit 0 found, 1 not found, 2 an error; one item at a
// time for a shell script; and forget finds the caller the same way.
TEST_P(TavrinToolsE2e, OptionsGetFindsOneCallerByTheNameAsTheDropFileHasIt) {
  Bbs bbs(GetParam());
  Store(bbs, "12", "Ann Caller", "05", "01");  // answer Yes, item 2, set up
  Store(bbs, "13", "Zoé Ünal", "02", "00");    // in UTF-8: stored as the doors see it
  const std::string long_name = "Bartholomew Fitzwilliam Montgomery III";  // 38 characters
  Store(bbs, "14", long_name, "00", "81");
  const std::string store = bbs.Store();
  const std::string header =
      "NUMBER\tNAME\tFLAGS C\tFLAGS D\tANSWER\tSET UP\tITEMS 1-14\tSTORED (UTC)\n";
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out;  // standard output, the stored times as "T"
    const char* err;  // a part of standard error ("" for none)
  } cases[] = {
      {{"12", "Ann Caller"},
       0,
       header +
           "12\tAnn Caller\tC=05\tD=01\tanswer Yes\tset up\titems off on off off off off off off"
           " off off off off off off\tstored T\n",
       ""},
      {{"12", "ANN caller", "--json"},
       0,
       "{\"number\": 12, \"name\": \"Ann Caller\", \"flags_c\": 5, \"flags_d\": 1, \"answer\": "
       "\"Yes\", \"set_up\": true, \"items\": [false, true, false, false, false, false, false, "
       "false, false, false, false, false, false, false], \"stored_at\": T}\n",
       ""},
      {{"13", "ZOÉ ÜNAL", "--item", "1"}, 0, "on\n", ""},
      {{"13", "zo\x82 \x81nal", "--item", "2"}, 1, "off\n", ""},  // code page 437
      {{"14", long_name, "--item", "set-up"}, 0, "on\n", ""},
      {{"12", "Ann Caller", "--item", "answer"}, 0, "on\n", ""},
      {{"12", "Ann Caller", "--item", "14"}, 1, "off\n", ""},
      {{"99", "Nobody", "--item", "3"}, 1, "off\n", ""},
      {{"12", "Nobody"}, 1, "", ": no caller 12 \"Nobody\"\n"},
      {{"-", "Ann Caller"}, 1, "", ": no caller - \"Ann Caller\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> args = {"options", "--store", store, "get"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const doorproc::RunResult get = bbs.Tavrin(args);
    EXPECT_TRUE(get.status.Exited(c.code)) << get.status.Describe() << get.stderr_text;
    EXPECT_EQ(WithoutTimes(get.stdout_text), c.out);
    if (*c.err == '\0') {
      EXPECT_EQ(get.stderr_text, "");
    } else {
      EXPECT_TRUE(get.stderr_text.ends_with(c.err)) << get.stderr_text;
    }
  }
  // A store that cannot be read is an error, never "not found".
  const doorproc::RunResult missing = bbs.Tavrin({"options", "--store", bbs.dir.Path("none.sqlite"),
                                                  "get", "12", "Ann Caller", "--item", "1"});
  EXPECT_TRUE(missing.status.Exited(2)) << missing.status.Describe();
  EXPECT_EQ(missing.stdout_text, "");

  const doorproc::RunResult forget =
      bbs.Tavrin({"options", "--store", store, "forget", "13", "zoé ünal"});
  EXPECT_TRUE(forget.status.Exited(0)) << forget.stderr_text;
  const std::vector<std::vector<std::string>> left = Fields(bbs.Listed());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0][1], "Ann Caller");
  EXPECT_EQ(left[1][1], long_name.substr(0, 35));
}

// With the option file, the list shows the sysop's own labels of the items that are on, and
// finds the store beside it.
TEST(TavrinToolsE2e, OptionsListShowsTheSysopsItemLabels) {
  Bbs bbs;
  Store(bbs, "7", "Zed", "03", "FF");
  Store(bbs, "8", "Amy", "80", "00");
  Store(bbs, "9", "Cid", "00", "01");
  for (const char* form : {"--option-file", "--option-file="}) {
    SCOPED_TRACE(form);
    const std::string option_file = bbs.OptionFile();
    const std::vector<std::string> args =
        std::string(form).ends_with("=")
            ? std::vector<std::string>{"options", form + option_file, "list"}
            : std::vector<std::string>{"options", form, option_file, "list"};
    const doorproc::RunResult list = bbs.Tavrin(args);
    EXPECT_TRUE(list.status.Exited(0)) << list.stderr_text;
    EXPECT_EQ(WithoutTimes(list.stdout_text),
              "NUMBER\tNAME\tFLAGS C\tFLAGS D\tANSWER\tSET UP\tITEMS ON\tSTORED (UTC)\n"
              "7\tZed\tC=03\tD=FF\tanswer Yes\tset up\titems on: Show the news bulletin at logon,"
              " Show the last callers, Scan for new files at logon, Show the one-liner wall,"
              " Quote the message you reply to, Sound when the sysop chats, Show the quote of the"
              " day, List me in the user list\tstored T\n"
              "8\tAmy\tC=80\tD=00\tanswer No!\tnot set up\titems on: Pause after each screen page"
              "\tstored T\n"
              "9\tCid\tC=00\tD=01\tanswer No!\tset up\titems on: none\tstored T\n");
  }
  const doorproc::RunResult missing =
      bbs.Tavrin({"options", "--option-file", bbs.dir.Path("NONE.CFG"), "list"});
  EXPECT_TRUE(missing.status.Exited(1));
  EXPECT_EQ(missing.stderr_text,
            "tavrin: " + bbs.dir.Path("NONE.CFG") + ": cannot be read (File not found)\n");
}

// The list and get only read what they are given: a file that is no store stays as it is, a
// link to a device is not followed to it, an older store is read as it is, and SQLite makes no
// file of its own beside any of them.
TEST(TavrinToolsE2e, OptionsListOnlyReadsTheStore) {
  Bbs bbs;
  bbs.dir.MakeDir("other");
  bbs.dir.WriteText("other/empty", "");
  const auto link = [&](const std::string& name, const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), bbs.dir.Path(name).c_str()), 0);
  };
  link("planted.sqlite", bbs.dir.Path("other/empty"));
  link("null.sqlite", "/dev/null");
  // A store of schema version 1, whose times were whole seconds.
  ASSERT_TRUE(storetest::MakeVersion1Store(bbs.dir.Path("old.sqlite")));
  const bbs::Bytes old_bytes = bbs.dir.ReadFile("old.sqlite");
  const struct {
    const char* store;
    int code;
    std::string out_or_error;
  } cases[] = {
      {"planted.sqlite", 1,
       bbs.dir.Path("planted.sqlite") + " (a link to " + bbs.dir.Path("other/empty") +
           "): not an option store of tavrin"},
      {"null.sqlite", 1,
       bbs.dir.Path("null.sqlite") + " (a link to /dev/null): a device, not an option store (an "
                                     "SQLite file)"},
      {"old.sqlite", 0,
       "12\tAnn Caller\tC=02\tD=01\tanswer No!\tset up\titems on off off off off off off off"
       " off off off off off off\tstored 2023-11-14T22:13:20Z\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.store);
    const doorproc::RunResult list =
        bbs.Tavrin({"options", "--store", bbs.dir.Path(c.store), "list"});
    EXPECT_TRUE(list.status.Exited(c.code)) << list.status.Describe() << list.stderr_text;
    if (c.code == 0) {
      EXPECT_TRUE(list.stdout_text.ends_with(c.out_or_error)) << list.stdout_text;
    } else {
      EXPECT_EQ(list.stderr_text, "tavrin: " + c.out_or_error + "\n");
    }
  }
  EXPECT_EQ(bbs.dir.ReadFile("other/empty").size(), 0u);
  EXPECT_EQ(bbs.dir.ReadFile("old.sqlite"), old_bytes);
  for (const char* made : {"other/empty-journal", "other/empty-wal", "old.sqlite-journal",
                           "old.sqlite-wal", "old.sqlite-shm"}) {
    EXPECT_FALSE(bbs.dir.Exists(made)) << made;
  }
  struct stat st {};
  EXPECT_NE(lstat("/dev/null-journal", &st), 0);
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// Every caller from one store to another and back, SQLite to PostgreSQL and PostgreSQL to a new
// SQLite file: a caller in both keeps the newer record, by the time it was stored.
TEST(TavrinToolsE2e, OptionsCopyKeepsTheNewerRecordOfEachCaller) {
  Bbs sqlite(StoreKind::Sqlite), postgres(StoreKind::Postgres);
  // Each store's record of a caller is stored after the other's when it is named later here.
  const auto later = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
  Store(sqlite, "1", "Ann", "01", "01");
  Store(sqlite, "2", "Bob", "02", "01");
  later();
  Store(postgres, "2", "Bob", "20", "01");
  Store(postgres, "3", "Cid", "30", "01");
  const auto copy = [&](const std::string& from, const std::string& to) {
    const doorproc::RunResult run = sqlite.Tavrin({"options", "copy", from, to});
    EXPECT_TRUE(run.status.Exited(0)) << run.stderr_text;
    EXPECT_EQ(run.stderr_text, "");
    return run.stdout_text;
  };
  // Each caller's name and flag set C, as listed.
  const auto flags = [](const Bbs& bbs) {
    std::string shown;
    for (const auto& fields : Fields(bbs.Listed())) shown += fields[1] + " " + fields[2] + ", ";
    return shown;
  };

  EXPECT_EQ(copy(sqlite.Store(), postgres.Store()),
            sqlite.Store() + " to " + postgres.Store() +
                ": 1 caller copied, 1 caller left as they were (stored there at the same time "
                "or later)\n");
  EXPECT_EQ(flags(postgres), "Ann C=01, Bob C=20, Cid C=30, ");
  later();
  Store(sqlite, "2", "Bob", "04", "01");
  copy(sqlite.Store(), postgres.Store());
  EXPECT_EQ(flags(postgres), "Ann C=01, Bob C=04, Cid C=30, ");

  // Back into a new SQLite file: the same records, times and all.
  const std::string back = sqlite.dir.Path("back.sqlite");
  EXPECT_EQ(copy(postgres.Store(), back),
            postgres.Store() + " to " + back +
                ": 3 callers copied, 0 callers left as they were (stored there at the same time "
                "or later)\n");
  const auto listed = [&](const std::string& store) {
    return sqlite.Tavrin({"options", "--store", store, "list", "--json"}).stdout_text;
  };
  EXPECT_EQ(listed(back), listed(postgres.Store()));
  EXPECT_NE(listed(back).find("\"name\": \"Cid\""), std::string::npos);

  // A store to copy from that is not there: nothing made, nothing copied.
  const doorproc::RunResult missing =
      sqlite.Tavrin({"options", "copy", sqlite.dir.Path("none.sqlite"), postgres.Store()});
  EXPECT_TRUE(missing.status.Exited(1));
  EXPECT_NE(missing.stderr_text.find("none.sqlite: no option store there yet"), std::string::npos)
      << missing.stderr_text;
  EXPECT_FALSE(sqlite.dir.Exists("none.sqlite"));
}

// The record is shown as text and as JSON, and the two must agree: flags_a is 1, and the text
// shows that lowest bit as the leftmost X.
TEST(TavrinToolsE2e, ExitInfoShowsTheRecord) {
  Bbs bbs;
  bbs.dir.WriteText("EXITINFO.BBS", doornode::ExampleFile("remote-avatar/EXITINFO.BBS"));
  doorproc::RunResult shown = bbs.Tavrin({"exitinfo", bbs.dir.Path("EXITINFO.BBS")});
  EXPECT_TRUE(shown.status.Exited(0)) << shown.stderr_text;
  EXPECT_EQ(shown.stdout_text,
            "name:               Ann Caller\n"
            "handle:             Annie\n"
            "security:           100\n"
            "minutes left:       60\n"
            "minutes used today: 5\n"
            "flags:              (A):X-------  (B):--------  (C):--------  (D):--------\n"
            "graphics:           avatar\n"
            "speed:              38400 bps\n"
            "status page:        1 (F1)\n");
  shown = bbs.Tavrin({"exitinfo", "--json", bbs.dir.Path("EXITINFO.BBS")});
  EXPECT_TRUE(shown.status.Exited(0)) << shown.stderr_text;
  EXPECT_EQ(
      shown.stdout_text,
      "{\"name\": \"Ann Caller\", \"handle\": \"Annie\", \"security\": 100, \"minutes_left\": "
      "60, \"minutes_used_today\": 5, \"flags_a\": 1, \"flags_b\": 0, \"flags_c\": 0, "
      "\"flags_d\": 0, \"baud\": 38400, \"graphics\": \"avatar\", \"status_page\": 1}\n");

  // One byte short of the 2363 a record needs, the nearest length that must be refused.
  bbs.dir.WriteText("SHORT.BBS", std::string(2362, 'x'));
  const struct {
    std::string file;
    const char* error;
  } bad[] = {
      {bbs.dir.Path("MISSING.BBS"), "MISSING.BBS: No such file or directory\n"},
      {bbs.dir.Path("SHORT.BBS"), "SHORT.BBS: 2362 bytes, an EXITINFO.BBS record has 2363\n"},
      {bbs.dir.path(), ": Is a directory\n"}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.file);
    const doorproc::RunResult failed = bbs.Tavrin({"exitinfo", b.file});
    EXPECT_TRUE(failed.status.Exited(1));
    EXPECT_EQ(failed.stdout_text, "");
    EXPECT_TRUE(failed.stderr_text.starts_with("tavrin: ")) << failed.stderr_text;
    // Only the start and the end are compared, because the path between them is known only at run
    // time.
    EXPECT_TRUE(failed.stderr_text.ends_with(b.error)) << failed.stderr_text;
  }
}

// --help and --version on standard output with exit code 0 and nothing done; a bad argument one
// line on standard error with exit code 1.
TEST(TavrinToolsE2e, HelpVersionAndBadArguments) {
  Bbs bbs;
  const struct {
    std::vector<std::string> args;
    int code;
    const char* out;  // the start of standard output
    const char* err;  // a part of standard error
  } cases[] = {
      {{"--help"}, 0, "usage: tavrin SUBCOMMAND", ""},
      {{"--version"}, 0, "tavrin " DOORS_VERSION "\n", ""},
      {{"run", "--help"}, 0, "usage: tavrin run [--store STORE]", ""},
      {{"run", "DOOR32.SYS", "logondoor", "X.CFG", "--version"}, 0, "tavrin ", ""},
      {{"options", "--help"}, 0, "usage: tavrin options", ""},
      {{"exitinfo", "--help"}, 0, "usage: tavrin exitinfo FILE [--json]", ""},
      {{}, 1, "", "tavrin: no subcommand"},
      {{"watch-it"}, 1, "", "tavrin: unknown subcommand \"watch-it\""},
      {{"run", "DOOR32.SYS"}, 1, "", "tavrin: needs DROPFILE DOOR OPTIONFILE"},
      {{"run", "--store"}, 1, "", "tavrin: --store needs a value"},
      {{"options", "--color", "list"}, 1, "", "tavrin: unknown option --color"},
      {{"options", "list", "extra"},
       1,
       "",
       "tavrin: needs list, get NUMBER NAME, forget NUMBER NAME, or copy"},
      {{"options", "get", "12"}, 2, "", "tavrin: needs list, get NUMBER NAME"},
      {{"options", "get", "12", "Ann", "--colour"}, 2, "", "tavrin: unknown option --colour"},
      {{"options", "get", "twelve", "Ann", "--store", "s"},
       2,
       "",
       "tavrin: NUMBER \"twelve\" is not a number or -"},
      {{"options", "get", "12", "Ann", "--item", "15", "--store", "s"},
       2,
       "",
       "tavrin: --item \"15\" is not an item from 1 to 14, answer or set-up"},
      {{"options", "list", "--item", "3"}, 1, "", "tavrin: --item goes with get"},
      {{"options", "--store", "s", "copy", "a", "b"},
       1,
       "",
       "tavrin: copy takes its stores as FROM and TO"},
      {{"options", "copy", "a", "b", "--json"}, 1, "", "tavrin: --json goes with list and get"},
      {{"options", "list"},
       1,
       "",
       "tavrin: no option store named: give --store STORE, set "
       "TAVRIN_STORE, or give --option-file OPTIONFILE"},
      // libpq's keyword=value form, once taken as an SQLite file of that name.
      {{"options", "--store", "service=tavrin", "list"},
       1,
       "",
       "tavrin: \"service=...\": libpq's keyword=value form, which tavrin does not take"},
      {{"options", "copy", "a.sqlite", "dbname = tavrin user=bbs"},
       1,
       "",
       "tavrin: \"dbname=...\": libpq's keyword=value form"},
      {{"exitinfo"}, 1, "", "tavrin: needs one FILE"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const doorproc::RunResult run = bbs.Tavrin(c.args);
    EXPECT_TRUE(run.status.Exited(c.code)) << run.status.Describe();
    EXPECT_TRUE(run.stdout_text.starts_with(c.out)) << run.stdout_text;
    EXPECT_NE(run.stderr_text.find(c.err), std::string::npos) << run.stderr_text;
    if (c.code != 0) {
      EXPECT_EQ(std::count(run.stderr_text.begin(), run.stderr_text.end(), '\n'), 1);
    }
  }
}

// Regression: with standard output on a full device each of these said nothing and ended with
// 0, as if the sysop had been shown what they asked for. Now one line says what went wrong and
// the exit code is 1; a pipe whose reader has gone ends them with 1 too, without a line (the
// reader chose to stop).
TEST(TavrinToolsE2e, ExitZeroWhereStandardOutputCouldNotBeWritten) {
  Bbs bbs;
  Store(bbs, "12", "Ann", "01", "00");
  bbs.dir.WriteText("EXITINFO.BBS", doornode::ExampleFile("remote-avatar/EXITINFO.BBS"));
  const std::vector<std::vector<std::string>> commands = {
      {"--version"},
      {"run", "--help"},
      {"options", "--store", bbs.Store(), "list"},
      {"options", "--store", bbs.Store(), "list", "--json"},
      {"exitinfo", bbs.dir.Path("EXITINFO.BBS")},
      {"watch"},
  };
  for (const auto& args : commands) {
    for (const bool closed_pipe : {false, true}) {
      SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[args.size() - 1] : "") +
                   (closed_pipe ? ", a closed pipe" : ", a full device"));
      doorproc::Options options;
      options.argv = {TAVRIN_PATH};
      options.argv.insert(options.argv.end(), args.begin(), args.end());
      options.env = {{"TMPDIR", bbs.dir.path()}};
      if (closed_pipe) {
        options.stdout_to_closed_pipe = true;
      } else {
        options.stdout_path = "/dev/full";
      }
      const doorproc::RunResult run = doorproc::Run(options);
      EXPECT_TRUE(run.status.Exited(1)) << run.status.Describe();
      EXPECT_EQ(run.stderr_text,
                closed_pipe ? "" : "tavrin: write error: No space left on device\n");
    }
  }
}

}  // namespace
