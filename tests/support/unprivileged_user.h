// Tests of what only an unprivileged user sees (a read-only directory, a file of another user):
//
//   TEST(ReplaceFileAtomically, UnwritableDirectoryIsAccessDenied) {
//     RUN_AS_UNPRIVILEGED_USER();
//     ... the test body, which always runs as a user other than root ...
//   }
//
// As any user but root the body simply runs. As root (as CI runs the suite) the test program
// runs itself again for this one test as the user made for such tests (`useradd` when it is
// missing, then `setpriv`), passes that run's output on, and takes its result: the test passes
// only when that run ran it as the made user and it passed. So no such test is ever skipped.
//
// The made user needs search permission on the directories of the test programs, the door
// programs and the source tree. Its name is DOORS_TEST_USER, else "tavrin-test".
#pragma once

#include <sys/types.h>

#include <string>

namespace unprivileged {

// The name of the user that root runs these tests as.
const char* TestUserName();

// As root: the test user's uid and gid, made with useradd when missing (for a test that needs a
// user other than itself). False with `error` when it cannot be made.
bool FindOrMakeTestUser(uid_t& uid, gid_t& gid, std::string& error);

// As root: run the current test again as the test user and report its result into this test;
// true, and the caller returns. As any other user: false, and the caller goes on.
bool RanAsTestUser();

}  // namespace unprivileged

#define RUN_AS_UNPRIVILEGED_USER()               \
  do {                                           \
    if (::unprivileged::RanAsTestUser()) return; \
  } while (false)
