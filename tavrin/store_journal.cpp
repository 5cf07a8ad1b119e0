// The journal of kept results (tavrin/store_journal.h).
//
// The file, in order:
//   - a result as one line of text: escaping, numbers and flag bytes (Escaped, Unescaped,
//     ParseNumber, ParseFlags, FlagsText);
//   - the journal's directory: the home directory, a directory only this user may enter, made
//     on the way, synced after a change, its results oldest first (HomeDirectory,
//     UsableDirectory, MakeDirectory, ResultFiles);
//   - a result's text both ways and its name for the sysop (KeptResultText, ParseKeptResult,
//     DescribeResult);
//   - keeping a result the store cannot take (JournalDirectory, KeepResult, StoreOrKeep);
//   - storing the kept results, each under its file's lock, over an older record only
//     (StoreKeptResults).
#include "tavrin/store_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/file_io.h"
#include "platform/process/error_lines.h"
#include "platform/user_name.h"

namespace tavrin {
namespace {

constexpr std::string_view kHeader = "tavrin result 1";
constexpr std::string_view kResultPrefix = "result-";
constexpr std::string_view kNewPrefix = ".new-";
// How many kept results of other callers than its own a run stores: after a long time away
// a store may have many, and the run's caller waits meanwhile; the next runs store the rest.
constexpr int kOthersPerRun = 32;
// Larger than any result's text; a file beyond it is no result of tavrin's.
constexpr std::size_t kMostText = 64 * 1024;

// Text on one line of the file: bytes below 20h, 7Fh and "%" as "%XX".
std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '%') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

bool Unescaped(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    unsigned value = 0;
    if (i + 2 >= text.size()) return false;
    const auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    if (ec != std::errc() || end != text.data() + i + 3) return false;
    out += static_cast<char>(value);
    i += 2;
  }
  return true;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// "C D" as two flag bytes.
bool ParseFlags(std::string_view text, StoredFlags& flags) {
  const std::size_t space = text.find(' ');
  unsigned c = 0, d = 0;
  if (space == std::string_view::npos || !ParseNumber(text.substr(0, space), c) ||
      !ParseNumber(text.substr(space + 1), d) || c > 0xFF || d > 0xFF) {
    return false;
  }
  flags = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d)};
  return true;
}

std::string FlagsText(const StoredFlags& flags) {
  return std::to_string(flags.flags_c) + " " + std::to_string(flags.flags_d);
}

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return "";
}

// A directory the journal may use: a real directory of this user that nobody else may enter.
bool UsableDirectory(const std::string& directory, std::string& error) {
  struct stat st {};
  if (lstat(directory.c_str(), &st) != 0) {
    error = directory + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0) return true;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  error = directory + ": not used to keep results: " +
          (S_ISDIR(st.st_mode) ? std::string("a directory") : std::string("not a directory")) +
          " of " + platform::UserCalled(st.st_uid) + ", mode " + mode +
          " (it must be this user's own directory, with no access for others)";
  return false;
}

// The journal's directory, made (with any directories missing on the way to it) mode 0700.
bool MakeDirectory(const std::string& directory, std::string& error) {
  for (std::size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
    const std::string part = directory.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      error = part + ": cannot make it: " + std::strerror(errno);
      return false;
    }
    if (slash == std::string::npos) break;
  }
  return UsableDirectory(directory, error);
}

std::string PaddedTime(StoreTime at) {
  char text[24];
  std::snprintf(text, sizeof text, "%020lld", static_cast<long long>(at < 0 ? 0 : at));
  return text;
}

// The results' file names in `directory`, oldest first (the names begin with the time).
std::vector<std::string> ResultFiles(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    if (std::string_view(entry->d_name).starts_with(kResultPrefix))
      names.emplace_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::string KeptResultText(const KeptResult& result) {
  return std::string(kHeader) + "\nstore " + Escaped(result.store) + "\nnumber " +
         (result.key.number ? std::to_string(*result.key.number) : "-") + "\nname " +
         Escaped(result.key.name) + "\nbefore " + FlagsText(result.change.before) + "\nafter " +
         FlagsText(result.change.after) + "\nat " + std::to_string(result.change.at) + "\n";
}

bool ParseKeptResult(std::string_view text, KeptResult& result) {
  result = {};
  if (!text.starts_with(std::string(kHeader) + "\n")) return false;
  text.remove_prefix(kHeader.size() + 1);
  int seen = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    const std::string_view key = line.substr(0, space), value = line.substr(space + 1);
    bool ok = true;
    if (key == "store") {
      ok = Unescaped(value, result.store) && !result.store.empty();
    } else if (key == "number") {
      std::int64_t number = 0;
      ok = value == "-" || ParseNumber(value, number);
      if (value != "-") result.key.number = number;
    } else if (key == "name") {
      ok = Unescaped(value, result.key.name);
    } else if (key == "before") {
      ok = ParseFlags(value, result.change.before);
    } else if (key == "after") {
      ok = ParseFlags(value, result.change.after);
    } else if (key == "at") {
      ok = ParseNumber(value, result.change.at);
    } else {
      continue;  // a line of another use of the same text (a node directory's record)
    }
    if (!ok) return false;
    ++seen;
  }
  return seen == 6;
}

std::string DescribeResult(const KeptResult& result) {
  const std::string number = result.key.number ? std::to_string(*result.key.number) : "-";
  return result.key.name + " (" + number + ")'s result of " +
         StoreTimeText(result.change.at, false);
}

std::string JournalDirectory(std::string& error) {
  const char* state = std::getenv(std::string(kStateDirVariable).c_str());
  if (state != nullptr && *state != '\0') {
    if (state[0] == '/') return state;
    error = std::string(kStateDirVariable) + " \"" + state + "\" is not an absolute path";
    return "";
  }
  // A relative XDG_STATE_HOME is to be ignored, as the XDG base directories say.
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/tavrin";
  const std::string home = HomeDirectory();
  if (home.empty()) {
    error = "no home directory to keep results in (set " + std::string(kStateDirVariable) + ")";
    return "";
  }
  return home + "/.local/state/tavrin";
}

bool KeepResult(const KeptResult& result, std::string& file, std::string& error) {
  const std::string directory = JournalDirectory(error);
  if (directory.empty() || !MakeDirectory(directory, error)) return false;
  std::string temporary = directory + "/" + std::string(kNewPrefix) + "XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    error = directory + ": cannot make a file there: " + std::strerror(errno);
    return false;
  }
  bool ok = platform::WriteAll(fd, KeptResultText(result)) && fsync(fd) == 0;
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  const std::string unique = temporary.substr(temporary.size() - 6);
  file = directory + "/" + std::string(kResultPrefix) + PaddedTime(result.change.at) + "-" +
         std::to_string(getpid()) + "-" + unique;
  if (ok && rename(temporary.c_str(), file.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(temporary.c_str());
    error = file + ": cannot write it: " + std::strerror(saved);
    return false;
  }
  platform::SyncDirectory(directory);
  return true;
}

void WriteSysopLine(std::string_view line) {
  platform::WriteErrorLine(line);
}

StoreOutcome StoreOrKeep(OptionStore& store, const KeptResult& result, const std::string& left_in,
                         const SysopLine& say) {
  std::string error;
  if (store.Put(result.key, result.change, error)) return StoreOutcome::Stored;
  std::string file, kept_error;
  if (KeepResult(result, file, kept_error)) {
    say(DescribeResult(result) + " is kept in " + file +
        " until a run reaches the store, which cannot take it now: " + error);
    return StoreOutcome::Kept;
  }
  say(DescribeResult(result) + " is left in " + left_in +
      " until a run can store or keep it: the store cannot take it (" + error +
      "), and it cannot be kept (" + kept_error + ")");
  return StoreOutcome::Failed;
}

std::vector<KeptReport> StoreKeptResults(const std::string& place, OptionStore& store,
                                         const CallerKey& caller, const SysopLine& say) {
  std::vector<KeptReport> reports;
  std::string error;
  const std::string directory = JournalDirectory(error);
  struct stat st {};
  if (directory.empty() || lstat(directory.c_str(), &st) != 0) return reports;
  if (!UsableDirectory(directory, error)) {
    say(error);
    return reports;
  }
  int others = 0;
  for (const std::string& name : ResultFiles(directory)) {
    const std::string path = directory + "/" + name;
    platform::OwnedFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // Another node may be storing it (it holds the lock), or have stored it already (the file
    // is gone, or is no longer linked once the lock is had).
    if (!fd || flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat file {};
    if (fstat(fd.get(), &file) != 0 || file.st_nlink == 0) continue;
    std::string text;
    KeptResult result;
    if (!S_ISREG(file.st_mode) || !platform::ReadUpTo(fd.get(), kMostText + 1, text) ||
        text.size() > kMostText || !ParseKeptResult(text, result)) {
      say(path + ": not a result kept by tavrin; left as it is");
      continue;
    }
    if (result.store != place) continue;
    const bool callers_own = result.key.number == caller.number && result.key.name == caller.name;
    if (!callers_own && ++others > kOthersPerRun) continue;
    bool applied = false;
    KeptReport report{result, KeptOutcome::Failed, ""};
    const std::string what = DescribeResult(result) + ", kept since its run could not store it,";
    if (!store.PutIfNewer(result.key, result.change, applied, report.error)) {
      say(DescribeResult(result) + " stays kept in " + path + ": " + report.error);
      reports.push_back(report);
      break;
    }
    report.outcome = applied ? KeptOutcome::Stored : KeptOutcome::Dropped;
    say(applied ? what + " is stored now in " + StoreName(place)
                : what + " is left out: " + StoreName(place) +
                      " has a result of the caller from the same time or "
                      "later");
    unlink(path.c_str());
    reports.push_back(report);
  }
  return reports;
}

}  // namespace tavrin
