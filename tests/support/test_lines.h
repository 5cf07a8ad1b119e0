// Lines for tests to hold the far end of: a TCP listener on the loopback interface (for a
// tcp: link) and pseudo-terminals (for a device link or the sysop's console).
//
//   int port = 0;
//   const int listener = testlines::ListenOnLoopback(port);   // "tcp:127.0.0.1:" + port
//   const int caller = testlines::AcceptWithin(listener, 20s); // -1 if nobody came
//
//   const int master = testlines::OpenPtyMaster();  // the slave is ptsname(master)
//
// Descriptors are close-on-exec, so door processes the test starts do not inherit them.
#pragma once

#include <termios.h>

#include <chrono>

namespace testlines {

// A listening TCP socket on 127.0.0.1 at a port of the kernel's choice; `port` gets its
// number. With `receive_buffer` > 0 accepted connections get that SO_RCVBUF.
int ListenOnLoopback(int& port, int backlog = 1, int receive_buffer = 0);
// The next connection to `listener`, or -1 when none comes within `timeout`.
int AcceptWithin(int listener, std::chrono::milliseconds timeout);

// The master side of a new pseudo-terminal, its slave ready to be opened by ptsname(); -1 when
// none can be had.
int OpenPtyMaster();
// The modes a new pseudo-terminal starts with (what a console must leave behind); false when
// no pseudo-terminal could be opened or read.
bool FreshTerminalModes(termios& modes);
// Expects `got` to be the same modes as `want`: input, output, local and control flags and the
// control characters.
void ExpectSameModes(const termios& got, const termios& want);

}  // namespace testlines
