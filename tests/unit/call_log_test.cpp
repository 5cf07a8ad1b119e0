// The call log's lines: values quoted so that any text stays one value of one line, the end
// line's fields, and appending only to a regular file of the log's own, one line a write.
#include "tavrin/call_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/bbs_fixture.h"
#include "tests/support/call_log_lines.h"
#include "tests/support/unprivileged_user.h"

namespace {

using tavrin::LogLine;
using tavrin::LogQuoted;

TEST(LogQuoted, AnyTextIsOneValueOnOneLine) {
  const std::string long_name(250, 'a');
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"Ann Caller", "\"Ann Caller\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\BBS", "\"C:\\\\BBS\""},
      {"a\nb\r\x1b[2J\x7f", "\"a\\x0Ab\\x0D\\x1B[2J\\x7F\""},
      {"J\xC3\xBCrgen \xE2\x96\x88", "\"J\xC3\xBCrgen \xE2\x96\x88\""},      // UTF-8 as it is
      {"bad \xC3 \xFF \xC0\xAF end", "\"bad \\xC3 \\xFF \\xC0\\xAF end\""},  // not UTF-8
      {long_name, "\"" + long_name.substr(0, tavrin::kMostQuotedBytes) + "...\""},
  };
  for (const auto& c : cases) {
    const std::string quoted = LogQuoted(c.text);
    EXPECT_EQ(quoted, c.quoted);
    EXPECT_EQ(quoted.find('\n'), std::string::npos);
    // And read back as written, unless it was cut.
    if (c.text.size() <= tavrin::kMostQuotedBytes) {
      const std::optional<calllog::Line> line =
          calllog::Parse("2024-05-01T12:34:56.123+02:00 x v=" + quoted);
      ASSERT_TRUE(line.has_value()) << quoted;
      EXPECT_EQ(line->Get("v"), c.text);
    }
  }
}

TEST(LogLine, AWordIsQuotedOnlyWhenItMustBe) {
  const LogLine line = LogLine("T", "e")
                           .Word("a", "fd:7")
                           .Word("b", "")
                           .Word("c", "/dev/pts 3")
                           .Word("d", "x=y")
                           .Number("n", std::nullopt)
                           .Number("m", -3);
  EXPECT_EQ(line.text(), "T e a=fd:7 b=- c=\"/dev/pts 3\" d=\"x=y\" n=- m=-3");
}

TEST(EndLine, TellsWhatTheCallChangedInFixedOrder) {
  tavrin::CallResult result;
  result.pid = 4711;
  result.node = 2;
  result.door = "setupdoor";
  result.number = 12;
  result.name = "Ann Caller";
  result.charset = "utf-8";
  result.before = {0x5A, 0xA4, 100, 60};
  result.after = {0x59, 0xA5, 0, 62};
  result.written_back = true;
  result.stored = tavrin::StoreOutcome::Stored;
  result.time = "2024-05-01T14:34:56.123+02:00";
  result.sysop_minutes = 2;
  result.locked_out = true;
  EXPECT_EQ(tavrin::EndLine(result).text(),
            "2024-05-01T14:34:56.123+02:00 end pid=4711 node=2 door=\"setupdoor\" number=12 "
            "name=\"Ann Caller\" charset=utf-8 exit=0 signal=- written_back=yes stored=yes "
            "minutes_used=0 "
            "sysop_minutes=+2 minutes_left=60>62 security=100>0 locked_out=yes flags_c=5A>59 "
            "flags_d=A4>A5 answer=no>yes setup=no>yes changed=answer,setup,item1");
  result.node.reset();
  result.number.reset();
  result.signal = 9;
  result.exit_code = 137;
  result.sysop_minutes = -1;
  result.after = result.before;
  result.charset.reset();  // a door that said nothing
  const std::optional<calllog::Line> line = calllog::Parse(tavrin::EndLine(result).text());
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->Get("node"), "-");
  EXPECT_EQ(line->Get("number"), "-");
  EXPECT_EQ(line->Get("exit"), "137");
  EXPECT_EQ(line->Get("signal"), "9");
  EXPECT_EQ(line->Get("sysop_minutes"), "-1");
  EXPECT_EQ(line->Get("changed"), "-");
  EXPECT_EQ(line->Get("charset"), "-");
}

std::string Read(const bbs::BbsDir& dir, const char* name) {
  const bbs::Bytes bytes = dir.ReadFile(name);
  return std::string(bytes.begin(), bytes.end());
}

TEST(AppendLogLine, OnlyToARegularFileOfItsOwn) {
  bbs::BbsDir dir;
  dir.WriteText("other", "keep\n");
  ASSERT_EQ(symlink(dir.Path("other").c_str(), dir.Path("symlink.log").c_str()), 0);
  ASSERT_EQ(symlink(dir.Path("missing").c_str(), dir.Path("dangling.log").c_str()), 0);
  ASSERT_EQ(link(dir.Path("other").c_str(), dir.Path("hardlink.log").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.Path("fifo.log").c_str(), 0600), 0);
  dir.MakeDir("dir.log");
  const struct {
    const char* name;
    const char* error;
  } cases[] = {
      {"symlink.log", "a symbolic link, never written"},
      {"dangling.log", "a symbolic link, never written"},
      {"hardlink.log", "a file with other hard links, never written"},
      {"fifo.log", "not a regular file, never written"},  // and the open did not wait
      {"dir.log", "Is a directory"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(tavrin::AppendLogLine(dir.Path(c.name), "a line", error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
  EXPECT_EQ(Read(dir, "other"), "keep\n");
  EXPECT_FALSE(dir.Exists("missing"));

  std::string error;
  const mode_t mask = umask(027);
  ASSERT_TRUE(tavrin::AppendLogLine(dir.Path("calls.log"), "one", error)) << error;
  umask(mask);
  ASSERT_TRUE(tavrin::AppendLogLine(dir.Path("calls.log"), "two", error)) << error;
  EXPECT_EQ(Read(dir, "calls.log"), "one\ntwo\n");
  struct stat made {};
  ASSERT_EQ(stat(dir.Path("calls.log").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0640u);
  // A line is kept under PIPE_BUF, newline included.
  ASSERT_TRUE(tavrin::AppendLogLine(dir.Path("long.log"), std::string(PIPE_BUF + 10, 'x'), error));
  EXPECT_EQ(Read(dir, "long.log"), std::string(PIPE_BUF - 1, 'x') + "\n");
}

// Regression: a log this user may not write was told only as "Permission denied", which did
// not say which user tavrin runs as (the BBS's, not the sysop who made the log). The line
// names the user, the owner and mode, and what to do, as the store's messages do.
TEST(AppendLogLine, AnUnwritableLogNamesTheUserTavrinRunsAs) {
  RUN_AS_UNPRIVILEGED_USER();
  bbs::BbsDir dir;
  dir.WriteText("calls.log", "");
  dir.Chmod("calls.log", 0444);
  dir.MakeDir("shut");
  dir.Chmod("shut", 0555);
  const std::string user = "user " + std::string(getpwuid(geteuid())->pw_name);
  const struct {
    const char* name;
    std::string log;
    std::string error;
  } cases[] = {
      {"a log of mode 0444", dir.Path("calls.log"),
       "not writable by " + user + " (Permission denied, owner " + user +
           ", mode 0444); make it writable by " + user +
           " (chown or chmod) or name another log with --log or TAVRIN_LOG"},
      {"a new log in a directory of mode 0555", dir.Path("shut/calls.log"),
       "no log there yet, and its directory " + dir.Path("shut") + " is not writable by " + user +
           " (Permission denied, owner " + user + ", mode 0555); make the directory writable by " +
           user + " (chown or chmod) or name another log with --log or TAVRIN_LOG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(tavrin::AppendLogLine(c.log, "a line", error));
    EXPECT_EQ(error, c.error);
  }
  dir.Chmod("shut", 0755);
}

}  // namespace
