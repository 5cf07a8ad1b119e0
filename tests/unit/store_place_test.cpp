// Where the option store is (one rule for tavrin run and tavrin options) and what an SQLite
// store's file must be before SQLite is let at it, each fault told in the sysop's words.
#include "tavrin/store_place.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tavrin/store.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/unprivileged_user.h"

namespace {

using tavrin::StoreOpening;

// TAVRIN_STORE for the test's scope (empty: unset).
class StoreVariable {
 public:
  explicit StoreVariable(const std::string& value) {
    if (const char* old = getenv("TAVRIN_STORE")) old_ = old;
    value.empty() ? unsetenv("TAVRIN_STORE") : setenv("TAVRIN_STORE", value.c_str(), 1);
  }
  ~StoreVariable() {
    old_.empty() ? unsetenv("TAVRIN_STORE") : setenv("TAVRIN_STORE", old_.c_str(), 1);
  }

 private:
  std::string old_;
};

// The names in `dir`, for telling that nothing was made there.
std::vector<std::string> Names(const bbs::BbsDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string UserName() {
  return std::string("user ") + getpwuid(geteuid())->pw_name;
}

TEST(StorePlace, StoreThenTheVariableThenBesideTheOptionFile) {
  bbs::BbsDir dir;
  dir.MakeDir("real");
  ASSERT_EQ(symlink(dir.Path("real").c_str(), dir.Path("linked").c_str()), 0);
  const std::string uri = "postgresql://bbs@db/tavrin";
  const struct {
    const char* name;
    std::string given, variable, option_file, place;  // place "" for an error
  } cases[] = {
      {"--store", dir.Path("given.sqlite"), uri, dir.Path("real/T.CFG"), dir.Path("given.sqlite")},
      {"--store a URI", uri, dir.Path("v.sqlite"), "", uri},
      {"the variable", "", dir.Path("var.sqlite"), dir.Path("real/T.CFG"), dir.Path("var.sqlite")},
      {"the variable a URI", "", uri, "", uri},
      {"beside the option file", "", "", dir.Path("real/T.CFG"), dir.Path("real/tavrin.sqlite")},
      {"a directory named through a link", "", "", dir.Path("linked/T.CFG"),
       dir.Path("real/tavrin.sqlite")},
      {"nothing to go by", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StoreVariable variable(c.variable);
    std::string place, error;
    EXPECT_EQ(tavrin::FindStorePlace(c.given, c.option_file, place, error), !c.place.empty());
    if (c.place.empty()) {
      EXPECT_EQ(error,
                "no option store named: give --store STORE, set TAVRIN_STORE, or give "
                "--option-file OPTIONFILE (the store is tavrin.sqlite beside it)");
    } else {
      EXPECT_EQ(place, c.place) << error;
    }
  }
  // A relative path from the current directory.
  const StoreVariable none("");
  std::string place, error;
  ASSERT_TRUE(tavrin::FindStorePlace("", "T.CFG", place, error));
  EXPECT_TRUE(place.starts_with("/") && place.ends_with("/tavrin.sqlite")) << place;
}

TEST(StorePlace, WhatIsNoStoreFileIsRefusedInTheSysopsWords) {
  bbs::BbsDir dir;
  dir.WriteText("store.sqlite", "");
  dir.MakeDir("a-directory");
  ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/null", dir.Path("null").c_str()), 0);
  ASSERT_EQ(symlink("store.sqlite", dir.Path("linked.sqlite").c_str()), 0);
  ASSERT_EQ(symlink("nothing.sqlite", dir.Path("dangling.sqlite").c_str()), 0);
  const struct {
    const char* name;
    std::string path;
    StoreOpening opening;
    std::string file_or_error;  // the file to open, or the error after the path
    bool ok;
  } cases[] = {
      {"a store", dir.Path("store.sqlite"), StoreOpening::Create, dir.Path("store.sqlite"), true},
      {"through a link of the user's own", dir.Path("linked.sqlite"), StoreOpening::ReadOnly,
       dir.Path("store.sqlite"), true},
      {"none yet, to be made", dir.Path("new.sqlite"), StoreOpening::Create, dir.Path("new.sqlite"),
       true},
      {"none yet, to be read", dir.Path("new.sqlite"), StoreOpening::ReadOnly,
       ": no option store there yet; the first call (tavrin run) makes it", false},
      {"none yet, to forget in", dir.Path("new.sqlite"), StoreOpening::Existing,
       ": no option store there yet; the first call (tavrin run) makes it", false},
      {"a directory", dir.Path("a-directory"), StoreOpening::ReadOnly,
       ": a directory, not an option store (an SQLite file)", false},
      {"a FIFO", dir.Path("fifo"), StoreOpening::Create,
       ": a FIFO, not an option store (an SQLite file)", false},
      {"a link to a device", dir.Path("null"), StoreOpening::ReadOnly,
       " (a link to /dev/null): a device, not an option store (an SQLite file)", false},
      {"a link to nothing", dir.Path("dangling.sqlite"), StoreOpening::Create,
       " (a link to " + dir.Path("nothing.sqlite") +
           "): a link to nothing; tavrin makes a new store only as a file of its own",
       false},
      {"to be made under /usr", "/usr/share/doc/tavrin-doors/examples/tavrin.sqlite",
       StoreOpening::Create,
       ": tavrin makes no option store under /usr, where the system's files are (a package's "
       "update replaces them): copy the option file, with its screens, to a directory of the "
       "BBS's that " +
           UserName() +
           " may write, where tavrin run makes the store beside it, or name a store with --store "
           "or TAVRIN_STORE (such as /var/lib/tavrin/tavrin.sqlite)",
       false},
      {"to be read under /usr, where none is made",
       "/usr/share/doc/tavrin-doors/examples/tavrin.sqlite", StoreOpening::ReadOnly,
       ": no option store there: tavrin makes no option store under /usr, where the system's "
       "files are (a package's update replaces them); name the store tavrin run keeps the "
       "callers in (--store or TAVRIN_STORE), or give --option-file the option file tavrin run "
       "is given",
       false},
      {"a directory that is not there", dir.Path("none/tavrin.sqlite"), StoreOpening::Create, "",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file, error;
    EXPECT_EQ(tavrin::CheckStoreFile(c.path, c.opening, file, error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(file, c.file_or_error);
    } else if (!c.file_or_error.empty()) {
      EXPECT_EQ(error, c.path + c.file_or_error);
    } else {
      EXPECT_EQ(error, dir.Path("none") + ": no such directory for the option store " + c.path +
                           ": make it, writable by " + UserName() +
                           ", or name another store with --store or TAVRIN_STORE");
    }
  }
}

// A link that another user planted, in a directory that is not theirs, is not followed (the
// rule EXITINFO.BBS's links are followed by).
TEST(StorePlace, ALinkOfAnotherUserIsNotFollowed) {
  bbs::BbsDir dir;
  dir.WriteText("store.sqlite", "");
  ASSERT_EQ(symlink(dir.Path("store.sqlite").c_str(), dir.Path("planted.sqlite").c_str()), 0);
  if (geteuid() == 0) {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string error;
    ASSERT_TRUE(unprivileged::FindOrMakeTestUser(uid, gid, error)) << error;
    ASSERT_EQ(lchown(dir.Path("planted.sqlite").c_str(), uid, gid), 0);
  }
  std::string file, error;
  const bool followed =
      tavrin::CheckStoreFile(dir.Path("planted.sqlite"), StoreOpening::ReadOnly, file, error);
  if (geteuid() != 0) {
    // Only root can give a link away; this user's own link is followed.
    EXPECT_TRUE(followed) << error;
    return;
  }
  EXPECT_FALSE(followed);
  EXPECT_EQ(error, dir.Path("planted.sqlite") +
                       ": a symbolic link that is not followed (an option store is reached only "
                       "through links of user root or of the owner of the directory each is in)");
}

// A store to be written: the file and its directory writable by this user, or SQLite's journal
// files there already; a store only to be read needs neither.
TEST(StorePlace, AStoreToBeWrittenMustBeWritableByThisUser) {
  RUN_AS_UNPRIVILEGED_USER();
  bbs::BbsDir dir;
  dir.MakeDir("ro-file");
  dir.WriteText("ro-file/tavrin.sqlite", "");
  dir.Chmod("ro-file/tavrin.sqlite", 0444);
  dir.MakeDir("ro-dir");
  dir.WriteText("ro-dir/tavrin.sqlite", "");
  dir.MakeDir("ro-dir-with-journal");
  for (const char* f : {"tavrin.sqlite", "tavrin.sqlite-wal", "tavrin.sqlite-shm"}) {
    dir.WriteText(std::string("ro-dir-with-journal/") + f, "");
  }
  dir.MakeDir("ro-dir-empty");
  for (const char* d : {"ro-dir", "ro-dir-with-journal", "ro-dir-empty"}) dir.Chmod(d, 0555);
  const std::string user = UserName();
  const struct {
    const char* name;
    std::string path;
    StoreOpening opening;
    std::string error;  // "" when it is fine
  } cases[] = {
      {"a file of mode 0444", dir.Path("ro-file/tavrin.sqlite"), StoreOpening::Create,
       dir.Path("ro-file/tavrin.sqlite") + ": the option store is not writable by " + user +
           " (Permission denied, owner " + user +
           ", mode 0444), so no caller's options could be stored; make it writable by that user "
           "(chown or chmod), or name another store with --store or TAVRIN_STORE"},
      {"a file of mode 0444 only read", dir.Path("ro-file/tavrin.sqlite"), StoreOpening::ReadOnly,
       ""},
      {"a directory of mode 0555", dir.Path("ro-dir/tavrin.sqlite"), StoreOpening::Existing,
       dir.Path("ro-dir") + ": the option store's directory is not writable by " + user +
           " (Permission denied, owner " + user +
           ", mode 0555), and SQLite keeps its journal files (tavrin.sqlite-wal and "
           "tavrin.sqlite-shm) beside the store; make the directory writable by " +
           user + " (chown or chmod), or name another store with --store or TAVRIN_STORE"},
      {"a directory of mode 0555 with SQLite's files there",
       dir.Path("ro-dir-with-journal/tavrin.sqlite"), StoreOpening::Create, ""},
      {"a new store in a directory of mode 0555", dir.Path("ro-dir-empty/tavrin.sqlite"),
       StoreOpening::Create,
       dir.Path("ro-dir-empty") + ": the option store's directory is not writable by " + user +
           " (Permission denied, owner " + user +
           ", mode 0555), and SQLite makes the store "
           "there and keeps its journal files (tavrin.sqlite-wal and tavrin.sqlite-shm) beside "
           "the store; make the directory writable by " +
           user + " (chown or chmod), or name another store with --store or TAVRIN_STORE"},
      {"only read without the index SQLite would make", dir.Path("ro-dir/tavrin.sqlite"),
       StoreOpening::ReadOnly,
       dir.Path("ro-dir/tavrin.sqlite") +
           ": SQLite reads the store through its index file "
           "tavrin.sqlite-shm, which is not there, and may not make it in the directory as " +
           user + "; read it as the store's owner (" + user +
           "), or once tavrin run has used it (it keeps the file there)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file, error;
    EXPECT_EQ(tavrin::CheckStoreFile(c.path, c.opening, file, error), c.error.empty()) << error;
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error);
    }
  }
  for (const char* d : {"ro-dir", "ro-dir-with-journal", "ro-dir-empty"}) dir.Chmod(d, 0755);
}

// tavrin check's look at the store tavrin run would use: what is there, or the line run would
// stop with, and nothing opened or made on the way (no store, no journal file).
TEST(StorePlace, TheLookAtAStoreTellsWhatRunWouldFindAndMakesNothing) {
  bbs::BbsDir dir;
  {
    std::string error;
    ASSERT_NE(tavrin::OpenOptionStore(dir.Path("made.sqlite"), StoreOpening::Create, error),
              nullptr)
        << error;
  }
  dir.WriteText("empty.sqlite", "");
  dir.WriteText("notes.sqlite", "not a database at all\n");
  const std::string user = UserName();
  const std::string root_note =
      geteuid() == 0 ? "; root may write anywhere: to see what the BBS's user may, check as that "
                       "user (runuser -u USER -- tavrin check ...)"
                     : "";
  const struct {
    const char* name;
    std::string place;
    bool usable;
    std::string told;  // the state or the error, all of it
  } cases[] = {
      {"none yet", dir.Path("new.sqlite"), true,
       dir.Path("new.sqlite") +
           ": no option store there yet; the first call (tavrin run) makes it, in a directory " +
           user + " may write" + root_note},
      {"a store tavrin made", dir.Path("made.sqlite"), true,
       dir.Path("made.sqlite") + ": an option store " + user + " may write" + root_note},
      {"an empty file, which SQLite makes a store of", dir.Path("empty.sqlite"), true,
       dir.Path("empty.sqlite") + ": an option store " + user + " may write" + root_note},
      {"a file that is no database", dir.Path("notes.sqlite"), false,
       dir.Path("notes.sqlite") +
           ": not an option store (an SQLite file), where tavrin run would stop; move it away "
           "(the first call then makes a store there), or name another store with --store or "
           "TAVRIN_STORE"},
      {"to be made under /usr", "/usr/share/doc/tavrin-doors/examples/tavrin.sqlite", false,
       "/usr/share/doc/tavrin-doors/examples/tavrin.sqlite: tavrin makes no option store under "
       "/usr, where the system's files are (a package's update replaces them): copy the option "
       "file, with its screens, to a directory of the BBS's that " +
           user +
           " may write, where tavrin run makes the store beside it, or name a store with --store "
           "or TAVRIN_STORE (such as /var/lib/tavrin/tavrin.sqlite)"},
      {"a PostgreSQL server", "postgresql://bbs@db.example.org/tavrin", true,
       "postgresql://bbs@db.example.org/tavrin: a PostgreSQL server, not connected to here: "
       "tavrin run connects at each call's start and stops before the door with one line when "
       "it cannot"},
      {"a PostgreSQL URI with a password", "postgresql://bbs:secret@db.example.org/tavrin", false,
       "postgresql://bbs:***@db.example.org/tavrin: a password in the store's URI would stand on "
       "command lines and in logs; give it in libpq's password file (~/.pgpass, or the file "
       "PGPASSFILE names) or in a service file (PGSERVICE or service=NAME, with "
       "~/.pg_service.conf)"},
  };
  const std::vector<std::string> before = Names(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string state, error;
    EXPECT_EQ(tavrin::LookAtStore(c.place, state, error), c.usable) << error;
    EXPECT_EQ(c.usable ? state : error, c.told);
  }
  EXPECT_EQ(Names(dir), before);
}

}  // namespace
