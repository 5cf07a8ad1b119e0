// Scripted stand-ins for the platform seams: a link, a console keyboard and a clock that tests
// drive by hand, so that no test needs a real terminal, line or clock.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/services.h"
#include "platform/text_screen.h"
#include "runtime/door_state.h"

namespace scripted {

// A link whose input the test queues and whose output it reads back byte for byte.
class Link : public platform::LinkDriver {
 public:
  bool answers = true;  // what Init() reports
  bool carrier = true;  // what Carrier() reports
  bool output_pending = false;
  std::deque<std::uint8_t> incoming;  // bytes the caller has typed
  std::string sent;                   // every byte sent, in order
  int send_calls = 0;                 // Send() calls (an empty string must make none)
  int init_calls = 0;
  int deinit_calls = 0;
  std::vector<bool> dtr;  // every SetDtr(high) in order

  void Type(std::string_view bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }
  std::string TakeSent() {
    std::string s;
    s.swap(sent);
    return s;
  }

  bool Init() override {
    ++init_calls;
    return answers;
  }
  void Deinit() override { ++deinit_calls; }
  void SetDtr(bool high) override { dtr.push_back(high); }
  void Send(std::span<const std::uint8_t> bytes) override {
    ++send_calls;
    sent.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  bool InputReady() override { return !incoming.empty(); }
  std::uint8_t Receive() override {
    std::uint8_t b = incoming.front();
    incoming.pop_front();
    return b;
  }
  bool Carrier() override { return carrier; }
  bool OutputPending() override { return output_pending; }
  int InputFd() const override { return -1; }
};

// The sysop's keyboard: keys as the BIOS gives them (an extended key is 0 then its scan code).
class Console : public platform::Console {
 public:
  bool present = true;
  std::deque<std::uint8_t> keys;
  int refreshes = 0;
  // Video memory as the last refresh showed it to the sysop.
  std::array<std::uint8_t, platform::kScreenBytes> shown{};

  void Press(std::uint8_t ch) { keys.push_back(ch); }
  void PressExtended(std::uint8_t scan) {
    keys.push_back(0);
    keys.push_back(scan);
  }

  bool Present() const override { return present; }
  void Refresh(const platform::TextScreen& screen) override {
    ++refreshes;
    shown = screen.Memory();
  }
  bool KeyPressed() override { return !keys.empty(); }
  std::uint8_t ReadKey() override {
    std::uint8_t k = keys.front();
    keys.pop_front();
    return k;
  }
  int InputFd() const override { return -1; }
  void Restore() override {}
};

// Virtual time. Each Wait() lets exactly one tick pass, as a wait that wakes before what it
// was told is due does (every test that counts on a wake at each tick keeps it); with
// `sleep_through` it lets every tick pass up to the one it was told of (Clock::Wait's
// ticks_ahead), and ends sooner only when `input_waiting` says input has come, as a real
// sleep would. SleepMs() lets the ticks of that many milliseconds pass; WaitAtMost() lets time
// pass up to the next tick, or its milliseconds when they end first (adding to elapsed_ms, not
// to the sleeps). on_tick runs after every tick with the number of ticks so far, so a test can
// make things happen at a given moment (a key at tick 100, the carrier gone at tick 5).
class Clock : public platform::Clock {
 public:
  platform::TimeOfDay now{12, 0, 0};
  platform::Date today{1995, 12, 30};
  platform::TickHandler vector = platform::BiosTickHandler;
  std::uint64_t ticks = 0;            // ticks delivered so far
  std::uint64_t waits = 0;            // Wait() calls
  std::vector<std::uint32_t> waited;  // every Wait()'s ticks_ahead
  std::uint64_t slept_ms = 0;         // total SleepMs()
  std::uint64_t elapsed_ms = 0;       // ElapsedMs(): SleepMs() adds to it, so may a test
  std::vector<std::uint32_t> sleeps;  // every SleepMs() argument
  std::function<void(std::uint64_t tick)> on_tick;
  bool sleep_through = false;
  std::function<bool()> input_waiting;  // Platform makes it look at its keyboard and line
  // Safety net: a test whose wait never ends fails instead of hanging.
  std::uint64_t max_ticks = 20'000'000;

  platform::TimeOfDay Now() override { return now; }
  platform::Date Today() override { return today; }
  std::uint64_t ElapsedMs() override { return elapsed_ms; }
  platform::TickHandler TickVector() const override { return vector; }
  void SetTickVector(platform::TickHandler handler) override { vector = handler; }
  void ServeTicks() override {}
  using platform::Clock::Wait;
  void Wait(std::span<const int> fds, std::uint32_t ticks_ahead) override;
  void WaitAtMost(std::span<const int>, std::uint32_t ms) override;
  void SleepMs(std::uint32_t ms) override;
  // Deliver one tick now.
  void Tick();

 private:
  // Let `ms` milliseconds pass, each tick that falls due in them delivered.
  void Pass(std::uint32_t ms);

  double ms_carry_ = 0;
};

// Installs the scripted services and fresh runtime state for one test; puts the previous
// services back when it goes.
class Platform {
 public:
  Platform();
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  Link* link;  // owned by DoorState.Link once a call has started
  Console console;
  Clock clock;

  // Set up DoorState as start-up leaves it for a call, without reading any file: the mode
  // flags, the link in use (remote) with `link` as its driver, the status page off (9) unless
  // `status_page` says otherwise, and the inactivity setting.
  void StartRemoteCall(door::GraphicsMode mode, std::uint16_t baud = 38400,
                       std::uint8_t status_page = 9);
  void StartLocalCall(std::uint8_t status_page = 9);

  // What the caller has been sent since the last call of this.
  std::string TakeSent() { return link_owned_ ? link_owned_->TakeSent() : link->TakeSent(); }

 private:
  platform::Services saved_;
  Link* link_owned_ = nullptr;
};

}  // namespace scripted
