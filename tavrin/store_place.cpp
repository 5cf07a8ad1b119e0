#include "tavrin/store_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/dos_files.h"
#include "platform/user_name.h"

namespace tavrin {
namespace {

using platform::UserCalled;

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Whether this process (by its effective user) may do `how` (W_OK, ...) to `path`; the reason
// in `why` when not.
bool MayAccess(const std::string& path, int how, int& why) {
  if (faccessat(AT_FDCWD, path.c_str(), how, AT_EACCESS) == 0) return true;
  why = errno;
  return false;
}

bool UnderUsr(const std::string& directory) {
  return directory == "/usr" || directory.starts_with("/usr/");
}

// `path` as an absolute path whose directory is named without links (the file's own name as
// it is, since a link there is the store's own, followed by CheckStoreFile's rule).
std::string CanonicalFile(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec || !absolute.has_filename()) return path;
  const std::filesystem::path directory =
      std::filesystem::weakly_canonical(absolute.parent_path(), ec);
  return ec ? absolute.string() : (directory / absolute.filename()).string();
}

// The end of a message about a store that cannot be used where it is: what the sysop can do.
std::string OrNameAnother() {
  return "or name another store with --store or " + std::string(kStoreVariable);
}

// What a store under /usr is told, where tavrin never makes one.
std::string NotUnderUsr() {
  return "tavrin makes no option store under /usr, where the system's files are (a package's "
         "update replaces them)";
}

// The directory `file` is in, named without links.
std::string DirectoryOf(const std::string& file) {
  std::error_code ec;
  return std::filesystem::weakly_canonical(std::filesystem::path(file).parent_path(), ec).string();
}

// How a message names the store at `path` whose links lead to `file`.
std::string ShownStore(const std::string& path, const std::string& file) {
  return file == path ? path : path + " (a link to " + file + ")";
}

// Whether `file` holds an SQLite database, or nothing yet (an empty file, which SQLite makes a
// database of): its first 16 bytes.
bool HoldsSqliteDatabase(const std::string& file) {
  static constexpr char kHeader[] = "SQLite format 3";  // and its NUL: 16 bytes
  const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return true;  // told when SQLite opens it
  char header[sizeof kHeader] = {};
  const ssize_t got = pread(fd, header, sizeof header, 0);
  close(fd);
  return got == 0 || (got == static_cast<ssize_t>(sizeof header) &&
                      std::memcmp(header, kHeader, sizeof header) == 0);
}

std::string JournalFiles(const std::string& file) {
  const std::string name = std::filesystem::path(file).filename().string();
  return name + "-wal and " + name + "-shm";
}

// For a store to be written: the directory takes SQLite's files, or they are there already,
// writable (SQLite keeps them, see store_sqlite.cpp).
bool CheckDirectory(const std::string& file, bool exists, std::string& error) {
  const std::string directory = std::filesystem::path(file).parent_path().string();
  int why = 0;
  struct stat st {};
  if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = directory + ": no such directory for the option store " + file +
            ": make it, writable by " + UserCalled(geteuid()) + ", " + OrNameAnother();
    return false;
  }
  if (MayAccess(directory, W_OK | X_OK, why)) return true;
  int ignored = 0;
  if (exists && MayAccess(file + "-wal", R_OK | W_OK, ignored) &&
      MayAccess(file + "-shm", R_OK | W_OK, ignored)) {
    return true;
  }
  error = directory + ": the option store's directory is not writable by " + UserCalled(geteuid()) +
          " (" + std::strerror(why) + ", owner " + UserCalled(st.st_uid) + ", mode " +
          ModeText(st.st_mode) + "), and SQLite " + (exists ? "" : "makes the store there and ") +
          "keeps its journal files (" + JournalFiles(file) +
          ") beside the store; make the directory writable by " + UserCalled(geteuid()) +
          " (chown or chmod), " + OrNameAnother();
  return false;
}

}  // namespace

bool FindStorePlace(std::string_view given, const std::string& option_file, std::string& place,
                    std::string& error, std::string* origin) {
  const char* variable = std::getenv(std::string(kStoreVariable).c_str());
  std::string from;
  if (!given.empty()) {
    place = given;
    from = "--store";
  } else if (variable != nullptr && *variable != '\0') {
    place = variable;
    from = kStoreVariable;
  } else if (!option_file.empty()) {
    from = "beside the option file";
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(option_file, ec);
    place = ((ec ? std::filesystem::path(option_file) : absolute).parent_path() / kStoreFileName)
                .string();
  } else {
    error = "no option store named: give --store STORE, set " + std::string(kStoreVariable) +
            ", or give --option-file OPTIONFILE (the store is " + std::string(kStoreFileName) +
            " beside it)";
    return false;
  }
  if (origin != nullptr) *origin = from;
  if (!CheckStoreText(place, error)) return false;
  if (!IsPostgresUri(place)) place = CanonicalFile(place);
  return true;
}

bool CheckStoreText(std::string_view place, std::string& error) {
  // A keyword of libpq's (lower-case letters and underscores) with "=" after it, blanks between.
  const std::size_t word = place.find_first_not_of("abcdefghijklmnopqrstuvwxyz_");
  const std::size_t equals = place.find_first_not_of(' ', word);
  if (word == 0 || equals == std::string_view::npos || place[equals] != '=') return true;
  // The keyword only: what follows may be a password.
  error = "\"" + std::string(place.substr(0, word)) +
          "=...\": libpq's keyword=value form, which tavrin does not take for a store (it would "
          "be an SQLite file of that name): give a PostgreSQL store as a URI, "
          "postgresql://USER@HOST/DATABASE?PARAMETER=VALUE, or such a file as ./NAME";
  return false;
}

bool CheckStoreFile(const std::string& path, StoreOpening opening, std::string& file,
                    std::string& error) {
  int links = 0;
  if (platform::FollowTrustedLinks(path, file, links) != platform::DosOk) {
    error = path +
            ": a symbolic link that is not followed (an option store is reached only through "
            "links of " +
            UserCalled(geteuid()) + " or of the owner of the directory each is in)";
    return false;
  }
  const std::string shown = ShownStore(path, file);
  struct stat st {};
  const bool exists = lstat(file.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    error = shown + ": " + KindOf(st.st_mode) + ", not an option store (an SQLite file)";
    return false;
  }
  if (!exists && opening != StoreOpening::Create) {
    if (UnderUsr(DirectoryOf(file))) {
      error = shown + ": no option store there: " + NotUnderUsr() +
              "; name the store tavrin run keeps the callers in (--store or " +
              std::string(kStoreVariable) +
              "), or give --option-file the option file tavrin run is given";
    } else {
      error = shown + ": no option store there yet; the first call (tavrin run) makes it";
    }
    return false;
  }
  if (!exists && links > 0) {
    error = shown + ": a link to nothing; tavrin makes a new store only as a file of its own";
    return false;
  }
  int why = 0;
  if (opening == StoreOpening::ReadOnly) {
    if (!MayAccess(file, R_OK, why)) {
      error = shown + ": the option store is not readable by " + UserCalled(geteuid()) + " (" +
              std::strerror(why) + ", owner " + UserCalled(st.st_uid) + ", mode " +
              ModeText(st.st_mode) + ")";
      return false;
    }
    // A store in WAL mode (every store tavrin writes) is read through its index, the -shm file,
    // which SQLite makes when it is missing: a reader who may not make it cannot read.
    struct stat index {};
    const std::string directory = std::filesystem::path(file).parent_path().string();
    if (lstat((file + "-shm").c_str(), &index) != 0 &&
        !MayAccess(directory.empty() ? "." : directory, W_OK | X_OK, why)) {
      error = shown + ": SQLite reads the store through its index file " +
              std::filesystem::path(file).filename().string() +
              "-shm, which is not there, and may not make it in the directory as " +
              UserCalled(geteuid()) + "; read it as the store's owner (" + UserCalled(st.st_uid) +
              "), or once tavrin run has used it (it keeps the file there)";
      return false;
    }
    return true;
  }
  if (!exists) {
    if (UnderUsr(DirectoryOf(file))) {
      error = shown + ": " + NotUnderUsr() +
              ": copy the option file, with its screens, to a directory of the BBS's that " +
              UserCalled(geteuid()) +
              " may write, where tavrin run makes the store beside it, or name a store with "
              "--store or " +
              std::string(kStoreVariable) + " (such as /var/lib/tavrin/tavrin.sqlite)";
      return false;
    }
    return CheckDirectory(file, false, error);
  }
  if (!MayAccess(file, R_OK | W_OK, why)) {
    error = shown + ": the option store is not writable by " + UserCalled(geteuid()) + " (" +
            std::strerror(why) + ", owner " + UserCalled(st.st_uid) + ", mode " +
            ModeText(st.st_mode) + "), so no caller's options could be stored; make it writable " +
            "by that user (chown or chmod), " + OrNameAnother();
    return false;
  }
  return CheckDirectory(file, true, error);
}

bool LookAtStore(const std::string& place, std::string& state, std::string& error) {
  if (IsPostgresUri(place)) {
    if (!CheckPostgresUri(place, error)) return false;
    state = StoreName(place) +
            ": a PostgreSQL server, not connected to here: tavrin run connects at each call's "
            "start and stops before the door with one line when it cannot";
    return true;
  }
  std::string file;
  if (!CheckStoreFile(place, StoreOpening::Create, file, error)) return false;
  const std::string shown = ShownStore(place, file);
  const std::string user = UserCalled(geteuid());
  struct stat st {};
  if (lstat(file.c_str(), &st) != 0) {
    state = shown +
            ": no option store there yet; the first call (tavrin run) makes it, in a directory " +
            user + " may write";
  } else if (!HoldsSqliteDatabase(file)) {
    error = shown +
            ": not an option store (an SQLite file), where tavrin run would stop; move it away "
            "(the first call then makes a store there), " +
            OrNameAnother();
    return false;
  } else {
    state = shown + ": an option store " + user + " may write";
  }
  if (geteuid() == 0) {
    state +=
        "; root may write anywhere: to see what the BBS's user may, check as that user "
        "(runuser -u USER -- tavrin check ...)";
  }
  return true;
}

}  // namespace tavrin
