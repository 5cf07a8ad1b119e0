// How a user is named to the sysop: by login name, from the user database.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// The login name of `uid`, or "uid N" when it has none.
std::string UserName(uid_t uid);

// The user as a message names them: "user NAME", or "uid N" when the user has no name.
std::string UserCalled(uid_t uid);

}  // namespace platform
