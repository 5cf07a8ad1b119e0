// Waiting in a test for something a door does, by looking again and again: a safety net
// against a hang ends the wait, nothing here measures time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "tests/support/door_process.h"

namespace testwait {

// Look at `done` every `interval` until it holds (true), or until the safety net has passed
// (false).
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::microseconds interval = std::chrono::milliseconds(10),
                      doorproc::Duration timeout = doorproc::kDefaultTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace testwait
