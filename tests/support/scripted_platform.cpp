#include "tests/support/scripted_platform.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/text_screen.h"
#include "runtime/status_line.h"

namespace scripted {
namespace {

// The scripted link waiting to be handed to the runtime by the link factory.
Link* g_next_link = nullptr;

std::unique_ptr<platform::LinkDriver> OpenScriptedLink(int) {
  if (g_next_link == nullptr) return nullptr;
  std::unique_ptr<platform::LinkDriver> link(g_next_link);
  g_next_link = nullptr;
  return link;
}

constexpr double kMsPerTick = 65536.0 * 1000.0 / 1193182.0;  // about 54.925 ms

}  // namespace

void Clock::Tick() {
  ++ticks;
  if (ticks > max_ticks) throw std::runtime_error("scripted clock: wait never ended");
  if (vector != nullptr) vector();
  if (on_tick) on_tick(ticks);
}

void Clock::Wait(std::span<const int>, std::uint32_t ticks_ahead) {
  ++waits;
  waited.push_back(ticks_ahead);
  std::uint32_t passed = 0;
  do {
    Tick();
    ++passed;
  } while (sleep_through && passed < ticks_ahead && !(input_waiting && input_waiting()));
}

void Clock::WaitAtMost(std::span<const int>, std::uint32_t ms) {
  ++waits;
  const auto to_tick = static_cast<std::uint32_t>(std::ceil(kMsPerTick - ms_carry_));
  Pass(std::min(ms, to_tick));
}

void Clock::SleepMs(std::uint32_t ms) {
  sleeps.push_back(ms);
  slept_ms += ms;
  Pass(ms);
}

void Clock::Pass(std::uint32_t ms) {
  elapsed_ms += ms;
  ms_carry_ += ms;
  while (ms_carry_ >= kMsPerTick) {
    ms_carry_ -= kMsPerTick;
    Tick();
  }
}

Platform::Platform() : link(new Link) {
  saved_ = platform::Current();
  door::ResetDoorState();
  platform::Screen() = platform::TextScreen{};
  g_next_link = link;
  platform::Current().console = &console;
  platform::Current().clock = &clock;
  platform::Current().open_link = &OpenScriptedLink;
  clock.input_waiting = [this] {
    const Link* line = link_owned_ != nullptr ? link_owned_ : link;
    return !console.keys.empty() ||
           (line != nullptr && (!line->incoming.empty() || !line->carrier));
  };
}

Platform::~Platform() {
  door::ResetDoorState();  // releases a link the runtime took over
  if (g_next_link == link) {
    delete link;
    g_next_link = nullptr;
  }
  platform::Current() = saved_;
}

void Platform::StartRemoteCall(door::GraphicsMode mode, std::uint16_t baud,
                               std::uint8_t status_page) {
  using door::DoorState;
  DoorState.Ansi = mode == door::GraphicsMode::Ansi;
  DoorState.Avatar = mode == door::GraphicsMode::Avatar;
  DoorState.ExitInfo.Set(door::ExitInfoRecord::BaudRate, baud);
  DoorState.RaConfig.Set(door::RaConfigRecord::InactivitySeconds, 300);
  DoorState.LinkActive = true;
  if (g_next_link == link) {
    g_next_link = nullptr;
    DoorState.Link.reset(link);
    link_owned_ = link;
  }
  DoorState.StatusPage = status_page;
  platform::Screen().SetWindowBottom(door::WindowLastRow());
}

void Platform::StartLocalCall(std::uint8_t status_page) {
  using door::DoorState;
  DoorState.ExitInfo.Set(door::ExitInfoRecord::BaudRate, 0);
  DoorState.RaConfig.Set(door::RaConfigRecord::InactivitySeconds, 300);
  DoorState.LinkActive = false;
  DoorState.StatusPage = status_page;
  platform::Screen().SetWindowBottom(door::WindowLastRow());
}

}  // namespace scripted
