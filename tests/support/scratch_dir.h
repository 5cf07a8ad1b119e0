// The tests' scratch directories, each noted where ctest asks (DOORS_TEST_SCRATCH_LOG, a file of
// one "<path>\t<test>" line a directory), so that a check after the last test finds any that a
// test left behind.
//
//   const std::string dir = scratch::MakeDir(scratch::Root() + "/bbs-");  // /tmp/bbs-Ab12Cd
//
// Directories that hold a door's watch socket ("<dir>/<pid>.sock", at most 108 bytes) or
// paths a door cuts to DOS lengths are made under /tmp itself, whatever TMPDIR is.
#pragma once

#include <string>

namespace scratch {

// TMPDIR when set and not empty, else "/tmp".
std::string Root();

// A new private directory (mode 0700) "<prefix>XXXXXX", noted for the check; throws
// std::runtime_error when it cannot be made or noted.
std::string MakeDir(const std::string& prefix);

}  // namespace scratch
