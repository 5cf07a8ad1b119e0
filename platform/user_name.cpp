#include "platform/user_name.h"

#include <pwd.h>

#include <cerrno>
#include <vector>

namespace platform {

namespace {

// The login name of `uid`; empty when the user database has none. The entry's buffer grows
// for an entry too long for it (a long comment or home directory), up to 1 MiB.
std::string LoginName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(1024);
  int failed = 0;
  while ((failed = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (std::size_t{1} << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  return failed == 0 && found ? found->pw_name : "";
}

}  // namespace

std::string UserName(uid_t uid) {
  const std::string name = LoginName(uid);
  return name.empty() ? "uid " + std::to_string(uid) : name;
}

std::string UserCalled(uid_t uid) {
  const std::string name = LoginName(uid);
  return name.empty() ? "uid " + std::to_string(uid) : "user " + name;
}

}  // namespace platform
