// How a user is named in the sysop's messages: by login name, else by uid.
#include "platform/user_name.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

namespace {

// A uid the user database does not know (the owner of a file whose user was removed, or of a
// file from another system) is named by its number, not left blank.
TEST(UserName, TheLoginNameElseTheUid) {
  const uid_t me = geteuid();
  const std::string name = getpwuid(me)->pw_name;
  EXPECT_EQ(platform::UserName(me), name);
  EXPECT_EQ(platform::UserCalled(me), "user " + name);
  uid_t unknown = 3999999;
  while (getpwuid(unknown) != nullptr) ++unknown;
  EXPECT_EQ(platform::UserName(unknown), "uid " + std::to_string(unknown));
  EXPECT_EQ(platform::UserCalled(unknown), "uid " + std::to_string(unknown));
}

}  // namespace
