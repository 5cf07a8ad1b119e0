#include "platform/user_name.h"

#include <pwd.h>

namespace platform {

namespace {

// The login name of `uid`; empty when the user database has none.
std::string LoginName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
  return {};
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
