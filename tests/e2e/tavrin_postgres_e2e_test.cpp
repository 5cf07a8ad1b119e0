// tavrin run on a PostgreSQL store that is not there, goes away, or needs a password: what the
// sysop is told and what happens to the caller, with the tests' own server.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/records.h"
#include "tavrin/store.h"
#include "tests/e2e/tavrin_bbs.h"
#include "tests/support/call_log_lines.h"
#include "tests/support/wait_until.h"

namespace {

using tavrinbbs::Bbs;
using tavrinbbs::NodeDirectoriesLeft;
using tavrinbbs::StoreKind;

// A store that cannot be used at the start: one line naming it (never its password), exit code
// 1 as for an SQLite store that cannot be used, the door never started, nothing left behind.
TEST(TavrinPostgresE2e, AStoreThatCannotBeUsedStopsTavrinBeforeTheDoor) {
  pgtest::Server& server = pgtest::Server::Shared();
  ASSERT_TRUE(server.running()) << server.error();
  pgtest::SilentListener silent;
  ASSERT_FALSE(silent.port().empty());
  const std::string db = server.NewDatabase();
  const struct {
    const char* name;
    std::string store;
    std::function<void()> before, after;
    std::string error;  // what the line says after "tavrin: "
  } cases[] = {
      {"the server stopped", server.Uri(db), [&] { server.Stop(); },
       [&] { ASSERT_TRUE(server.Start()) << server.error(); },
       server.Uri(db) + ": cannot connect to the option store: connection to server on socket \"" +
           server.socket_dir() +
           "/.s.PGSQL.5432\" failed: No such file or directory; Is the server running locally and "
           "accepting connections on that socket?"},
      // Without a connect time of its own, the server gets 5 s.
      {"a server that never answers",
       "postgresql://postgres@127.0.0.1:" + silent.port() + "/tavrin", nullptr, nullptr,
       "postgresql://postgres@127.0.0.1:" + silent.port() +
           "/tavrin: cannot connect to the option store: no answer from 127.0.0.1 port " +
           silent.port() + " within 5 s"},
      {"a password in the URI",
       "postgresql://postgres:Hunter2-secret@/" + db + "?host=" + server.socket_dir(), nullptr,
       nullptr,
       "postgresql://postgres:***@/" + db + "?host=" + server.socket_dir() +
           ": a password in the store's URI would stand on command lines and in logs; give it in "
           "libpq's password file (~/.pgpass, or the file PGPASSFILE names) or in a service file "
           "(PGSERVICE or service=NAME, with ~/.pg_service.conf)"},
      {"a database that is not there", server.Uri("no_such_database"), nullptr, nullptr,
       server.Uri("no_such_database") +
           ": cannot connect to the option store: connection to server on socket \"" +
           server.socket_dir() +
           "/.s.PGSQL.5432\" failed: FATAL:  database \"no_such_database\" does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs;
    bbs.dir.MakeDir("node1");
    bbs.dir.WriteText("node1/DOOR32.SYS", tavrinbbs::DosText(tavrinbbs::Door32Lines({})));
    if (c.before) c.before();
    doorproc::Options options =
        bbs.Run(bbs.dir.Path("node1"), bbs.SnapshotDoor("out"), {"--store", c.store});
    options.caller = doorproc::Caller::SocketOnly;
    options.caller_fd = 7;
    options.unset_env = {"PGCONNECT_TIMEOUT"};
    doorproc::DoorProcess run(options);
    const doorproc::ExitStatus status = run.Wait();
    if (c.after) c.after();
    EXPECT_TRUE(status.Exited(1)) << status.Describe();
    EXPECT_EQ(run.Stderr(), "tavrin: " + c.error + "\n");
    EXPECT_EQ(run.Stderr().find("Hunter2"), std::string::npos);
    EXPECT_FALSE(bbs.dir.Exists("out/EXITINFO.BBS"));  // the door never ran
    EXPECT_EQ(NodeDirectoriesLeft(bbs), 0);
  }
}

// Files of the journal of kept results.
std::vector<std::string> KeptFiles(const Bbs& bbs) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(bbs.StateDir(), ec)) {
    files.push_back(entry.path().filename().string());
  }
  return files;
}

// The server stopped while the doors of two callers run: each result is kept on this machine
// (the door's exit code stands, one line says where the result is), and the next call after
// the server is back stores it before it reads its own caller, who so sees the edit; a result
// stored meanwhile from elsewhere for the other caller is newer and stays, the kept one
// dropped whole.
TEST(TavrinPostgresE2e, AServerStoppedDuringTheCallKeepsTheResultForTheNextCall) {
  Bbs bbs(StoreKind::Postgres);
  pgtest::Server& server = pgtest::Server::Shared();
  const auto caller = [&](const std::string& node, const std::string& number,
                          const std::string& name) {
    bbs.dir.MakeDir(node);
    bbs.dir.WriteText(node + "/DOOR32.SYS", tavrinbbs::DosText(tavrinbbs::Door32Lines(
                                                {.comm_type = 0, .number = number, .name = name})));
    return bbs.dir.Path(node);
  };
  tavrinbbs::Gate gate(bbs.dir.Path("gate"));
  doorproc::DoorProcess ann(bbs.Run(
      caller("node1", "12", "Ann Caller"),
      bbs.ScriptDoor("door-ann", gate.Wait() + "\nexec " + TEST_DOOR_PATH + " flags 02 01")));
  doorproc::DoorProcess bob(bbs.Run(
      caller("node2", "13", "Bob Caller"),
      bbs.ScriptDoor("door-bob", gate.Wait() + "\nexec " + TEST_DOOR_PATH + " flags 04 01")));
  ASSERT_TRUE(tavrinbbs::WaitUntilWaiting(ann)) << ann.Stderr();
  ASSERT_TRUE(tavrinbbs::WaitUntilWaiting(bob)) << bob.Stderr();
  server.Stop();
  gate.Open();
  const doorproc::ExitStatus ann_status = ann.Wait(), bob_status = bob.Wait();
  ASSERT_TRUE(server.Start()) << server.error();
  EXPECT_TRUE(ann_status.Exited(0)) << ann_status.Describe();
  EXPECT_TRUE(bob_status.Exited(0)) << bob_status.Describe();
  const std::string away =
      bbs.Store() + ": cannot connect to the option store: connection to server on socket \"" +
      server.socket_dir() +
      "/.s.PGSQL.5432\" failed: No such file or directory; Is the server running locally and "
      "accepting connections on that socket?\n";
  // The store's line, then the call's end, which tells that the result was kept.
  ASSERT_TRUE(ann.Stderr().starts_with("tavrin: Ann Caller (12)'s result of ")) << ann.Stderr();
  const std::size_t first_end = ann.Stderr().find('\n') + 1;
  EXPECT_TRUE(ann.Stderr()
                  .substr(0, first_end)
                  .ends_with(" until a run reaches the store, which cannot take it now: " + away))
      << ann.Stderr();
  const std::vector<calllog::Line> lines =
      calllog::ParseAll(ann.Stderr().substr(first_end), "tavrin: ");
  ASSERT_EQ(lines.size(), 1u) << ann.Stderr();
  EXPECT_EQ(lines[0].event, "end");
  EXPECT_EQ(lines[0].Get("stored"), "kept");
  EXPECT_EQ(lines[0].Get("exit"), "0");  // the door's
  EXPECT_NE(ann.Stderr().find(" is kept in " + bbs.StateDir() + "/result-"), std::string::npos)
      << ann.Stderr();
  EXPECT_EQ(KeptFiles(bbs).size(), 2u);
  EXPECT_EQ(server.Query(bbs.database, "SELECT count(*) FROM tavrin.callers"), "0");

  // Bob's options stored meanwhile by a node on another machine, after his kept result.
  {
    std::string error;
    std::unique_ptr<tavrin::OptionStore> store =
        tavrin::OpenOptionStore(bbs.Store(), tavrin::StoreOpening::Existing, error);
    ASSERT_NE(store, nullptr) << error;
    ASSERT_TRUE(store->Put({13, "Bob Caller"}, {{}, {0x08, 0x00}, tavrin::StoreClockNow()}, error))
        << error;
  }
  const doorproc::RunResult next =
      doorproc::Run(bbs.Run(caller("node3", "12", "Ann Caller"), bbs.SnapshotDoor("out")));
  EXPECT_TRUE(next.status.Exited(0)) << next.status.Describe() << next.stderr_text;
  const door::ExitInfoRecord seen = tavrinbbs::RecordOf(bbs.dir.ReadFile("out/EXITINFO.BBS"));
  EXPECT_EQ(seen.Get(door::UserRecord::FlagsC), 0x02);  // Ann's edit, as she left it
  EXPECT_EQ(seen.Get(door::UserRecord::FlagsD), 0x01);
  EXPECT_NE(next.stderr_text.find("Ann Caller (12)'s result of "), std::string::npos);
  EXPECT_NE(next.stderr_text.find(", kept since its run could not store it, is stored now in " +
                                  bbs.Store()),
            std::string::npos)
      << next.stderr_text;
  EXPECT_NE(
      next.stderr_text.find(", kept since its run could not store it, is left out: " + bbs.Store() +
                            " has a result of the caller from the same time or later"),
      std::string::npos)
      << next.stderr_text;
  EXPECT_EQ(server.Query(bbs.database,
                         "SELECT string_agg(number || ' ' || flags_c || ' ' || flags_d, ', ' "
                         "ORDER BY number) FROM tavrin.callers"),
            "12 2 1, 13 8 0");
  EXPECT_TRUE(KeptFiles(bbs).empty());
  EXPECT_EQ(NodeDirectoriesLeft(bbs), 0);
}

// The server stopped during the call and the journal unusable (TAVRIN_STATE_DIR a file): tavrin
// ends with 1 and its line names the node directory the result stays in (it once said the
// result "is lost"), and the next run, with a journal, finds it there and stores it.
TEST(TavrinPostgresE2e, AResultNeitherStoredNorKeptIsToldAsLeftInItsNodeDirectoryNotAsLost) {
  Bbs bbs(StoreKind::Postgres);
  pgtest::Server& server = pgtest::Server::Shared();
  bbs.dir.MakeDir("node1");
  bbs.dir.WriteText("node1/DOOR32.SYS",
                    tavrinbbs::DosText(tavrinbbs::Door32Lines({.comm_type = 0})));
  bbs.dir.WriteText("state", "not a directory");
  tavrinbbs::Gate gate(bbs.dir.Path("gate"));
  doorproc::DoorProcess run(
      bbs.Run(bbs.dir.Path("node1"),
              bbs.ScriptDoor("door", gate.Wait() + "\nexec " + TEST_DOOR_PATH + " flags 02 01")));
  ASSERT_TRUE(tavrinbbs::WaitUntilWaiting(run)) << run.Stderr();
  server.Stop();
  gate.Open();
  const doorproc::ExitStatus status = run.Wait();
  ASSERT_TRUE(server.Start()) << server.error();
  EXPECT_TRUE(status.Exited(1)) << status.Describe();
  EXPECT_EQ(run.Stderr().find(" is lost"), std::string::npos) << run.Stderr();
  EXPECT_NE(run.Stderr().find("'s result of "), std::string::npos) << run.Stderr();
  EXPECT_NE(run.Stderr().find(" is left in " + bbs.dir.path() + "/tavrin-node-"), std::string::npos)
      << run.Stderr();
  EXPECT_NE(run.Stderr().find(" until a run can store or keep it: the store cannot take it (" +
                              bbs.Store() + ": cannot connect to the option store: "),
            std::string::npos)
      << run.Stderr();
  EXPECT_EQ(NodeDirectoriesLeft(bbs), 1);

  bbs.dir.Remove("state");
  const doorproc::RunResult next =
      doorproc::Run(bbs.Run(bbs.dir.Path("node1"), bbs.SnapshotDoor("out")));
  EXPECT_TRUE(next.status.Exited(0)) << next.status.Describe() << next.stderr_text;
  const door::ExitInfoRecord seen = tavrinbbs::RecordOf(bbs.dir.ReadFile("out/EXITINFO.BBS"));
  EXPECT_EQ(seen.Get(door::UserRecord::FlagsC), 0x02);
  EXPECT_EQ(seen.Get(door::UserRecord::FlagsD), 0x01);
  EXPECT_EQ(NodeDirectoriesLeft(bbs), 0);
}

// The store's role with a password: tavrin takes it from libpq's password file or from a
// service file, as PostgreSQL's own tools do; without either the connection is refused.
TEST(TavrinPostgresE2e, ThePasswordComesFromThePasswordFileOrAServiceFile) {
  pgtest::Server& server = pgtest::Server::Shared();
  ASSERT_TRUE(server.running()) << server.error();
  const std::string password = server.PasswordRole();
  const std::string db = server.NewDatabase();
  ASSERT_TRUE(server.Execute(
      db, std::string("GRANT CREATE ON DATABASE ") + db + " TO " + pgtest::kPasswordRole))
      << server.error();
  Bbs bbs;
  bbs.dir.MakeDir("home");
  bbs.dir.WriteText("pgpass",
                    std::string("*:*:*:") + pgtest::kPasswordRole + ":" + password + "\n");
  bbs.dir.Chmod("pgpass", 0600);
  bbs.dir.WriteText("services", "[tavrin]\nhost=" + server.socket_dir() + "\ndbname=" + db +
                                    "\nuser=" + pgtest::kPasswordRole + "\npassword=" + password +
                                    "\n");
  bbs.dir.Chmod("services", 0600);
  const std::string uri = server.Uri(db, pgtest::kPasswordRole);
  const struct {
    const char* name;
    std::string store;
    std::vector<std::pair<std::string, std::string>> env;
    bool stored;
  } cases[] = {
      {"the password file", uri, {{"PGPASSFILE", bbs.dir.Path("pgpass")}}, true},
      {"a service file",
       "postgresql://?service=tavrin",
       {{"PGSERVICEFILE", bbs.dir.Path("services")}},
       true},
      {"neither: the line says where the password goes", uri, {}, false},
  };
  int flags = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bbs.dir.MakeDir(std::string("node-") + c.name);
    bbs.dir.WriteText(std::string("node-") + c.name + "/DOOR32.SYS",
                      tavrinbbs::DosText(tavrinbbs::Door32Lines({.comm_type = 0})));
    char c_flags[3];
    std::snprintf(c_flags, sizeof c_flags, "%02X", ++flags);
    doorproc::Options options =
        bbs.Run(bbs.dir.Path(std::string("node-") + c.name),
                bbs.FlagsDoor(std::string("door-") + std::to_string(flags), c_flags, "00"),
                {"--store", c.store});
    options.env.insert(options.env.end(), c.env.begin(), c.env.end());
    options.env.emplace_back("HOME", bbs.dir.Path("home"));
    options.unset_env = {"PGPASSFILE", "PGSERVICEFILE", "PGSERVICE", "PGPASSWORD"};
    const doorproc::RunResult run = doorproc::Run(options);
    EXPECT_TRUE(run.status.Exited(c.stored ? 0 : 1)) << run.status.Describe() << run.stderr_text;
    EXPECT_EQ(run.stderr_text.find(password), std::string::npos) << run.stderr_text;
    if (c.stored) {
      EXPECT_EQ(server.Query(db, "SELECT flags_c FROM tavrin.callers"), std::to_string(flags));
    } else {
      EXPECT_EQ(run.stderr_text,
                "tavrin: " + uri +
                    ": cannot connect to the option store: connection to server "
                    "on socket \"" +
                    server.socket_dir() +
                    "/.s.PGSQL.5432\" failed: fe_sendauth: no password supplied; the server "
                    "asks for a password: give it in libpq's password file (~/.pgpass, or the "
                    "file PGPASSFILE names) or in a service file (PGSERVICE or service=NAME, "
                    "with ~/.pg_service.conf)\n");
    }
  }
}

}  // namespace
