#include "platform/console/run_dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/user_name.h"

namespace platform {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string TmpDirOf(uid_t uid) {
  return "/tmp/tavrin-" + std::to_string(uid);
}

// The candidates in the order a door tries them.
std::vector<std::string> Candidates() {
  if (std::string own = Env("TAVRIN_RUN_DIR"); !own.empty()) return {own};
  std::vector<std::string> paths = {"/run/tavrin"};
  if (std::string xdg = Env("XDG_RUNTIME_DIR"); !xdg.empty() && xdg.front() == '/') {
    paths.push_back(xdg + "/tavrin");
  }
  paths.push_back(TmpDirOf(geteuid()));
  return paths;
}

// What is wrong with `path` as a private run directory of user `owner`, or "" when nothing.
// lstat: a symbolic link is never followed, whoever planted it.
std::string Problem(const std::string& path, uid_t owner, bool* missing) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (missing) *missing = errno == ENOENT;
    return std::strerror(errno);
  }
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "not a directory";
  if (st.st_uid != owner) return "owned by " + UserCalled(st.st_uid);
  if ((st.st_mode & 077) != 0) return "open to other users";
  if ((st.st_mode & 0700) != 0700) return "not usable by its owner";
  return {};
}

std::string MakePrivateDir(const std::string& path) {
  bool missing = false;
  std::string problem = Problem(path, geteuid(), &missing);
  if (!missing) return problem;
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::strerror(errno);
  // Made here (or by a door starting at the same moment): only then is it set to 0700, never
  // a directory found in place.
  problem = Problem(path, geteuid(), nullptr);
  if (problem == "not usable by its owner") {
    chmod(path.c_str(), 0700);
    problem = Problem(path, geteuid(), nullptr);
  }
  return problem;
}

// Every "<parent>/<uid><tail>" directory whose owner is that uid (root's look at all users).
void AddUserDirs(const std::string& parent, std::string_view prefix, std::string_view tail,
                 std::vector<RunDirCandidate>& out) {
  DIR* dir = opendir(parent.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    name.remove_prefix(prefix.size());
    uid_t uid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), uid);
    if (error != std::errc() || end != name.data() + name.size()) continue;
    const std::string path = parent + "/" + std::string(entry->d_name) + std::string(tail);
    bool known = false;
    for (const RunDirCandidate& c : out) known = known || c.path == path;
    if (known) continue;
    bool missing = false;
    const std::string problem = Problem(path, uid, &missing);
    if (!missing) out.push_back({path, problem, std::nullopt});
  }
  closedir(dir);
}

}  // namespace

std::optional<std::string> MakeRunDir(std::string* why) {
  std::string problem;
  for (const std::string& path : Candidates()) {
    problem = MakePrivateDir(path);
    if (problem.empty()) return path;
    problem = path + ": " + problem;
  }
  if (why) *why = problem;
  return std::nullopt;
}

std::vector<RunDirCandidate> RunDirsToSearch() {
  std::vector<RunDirCandidate> out;
  const uid_t me = geteuid();
  for (const std::string& path : Candidates()) {
    bool missing = false;
    std::string problem = Problem(path, me, &missing);
    if (missing) continue;
    struct stat st {};
    std::optional<uid_t> owner;
    if (!problem.empty() && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid != me) {
      owner = st.st_uid;
    }
    if (me == 0 && owner) {
      // Root watches any user's doors, in a directory that user keeps private.
      problem = Problem(path, *owner, nullptr);
      owner.reset();
    }
    out.push_back({path, problem, owner});
  }
  if (me == 0 && Env("TAVRIN_RUN_DIR").empty()) {
    AddUserDirs("/tmp", "tavrin-", "", out);
    AddUserDirs("/run/user", "", "/tavrin", out);
  }
  return out;
}

}  // namespace platform
