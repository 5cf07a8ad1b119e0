// bench_anchor: the floors the doors' figures are measured against, as a static program with
// nothing of its own to load or set up.
//
//   bench_anchor byte              write one byte on descriptor 3 (the caller's line) and end
//   bench_anchor read              block in read() on descriptor 3 until its end of file
//   bench_anchor spawn PROGRAM...  run PROGRAM with its arguments and end with its exit code,
//                                  as the least a host between the BBS and a door can do
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
  constexpr int kLine = 3;
  if (argc == 2 && std::strcmp(argv[1], "byte") == 0) {
    const char byte = '\x1b';
    return write(kLine, &byte, 1) == 1 ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "read") == 0) {
    char buffer[256];
    while (read(kLine, buffer, sizeof buffer) > 0) {
    }
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "spawn") == 0) {
    const pid_t child = fork();
    if (child < 0) return 126;
    if (child == 0) {
      execv(argv[2], argv + 2);
      _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return 126;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return 2;
}
