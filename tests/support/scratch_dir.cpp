#include "tests/support/scratch_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace scratch {

std::string Root() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::string MakeDir(const std::string& prefix) {
  std::string path = prefix + "XXXXXX";
  if (mkdtemp(path.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + path + ": " + std::strerror(errno));
  }
  const char* log = std::getenv("DOORS_TEST_SCRATCH_LOG");
  if (log == nullptr || *log == '\0') return path;
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string line =
      path + "\t" +
      (test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "") + "\n";
  // One write of one short line to a file opened for appending: whole, whatever other test
  // programs write at the same time.
  const int fd = open(log, O_WRONLY | O_APPEND | O_CLOEXEC);
  const bool noted =
      fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (fd >= 0) close(fd);
  if (!noted) throw std::runtime_error(std::string("cannot note ") + path + " in " + log);
  return path;
}

}  // namespace scratch
