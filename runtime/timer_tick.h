// What the timer tick counts, looked at ahead: how many ticks from now a counted second, or the
// next change of what the tick shows, comes due. Key input's idle wait sleeps that far (the
// clock serves every tick in between, in order, when it wakes).
#pragma once

#include <cstdint>
#include <optional>

namespace door {

// Ticks from now until `seconds` more counted seconds have been counted (the tick that counts
// the last of them), by the same 18/19/20-tick rule as the tick itself. At least 1 for a
// `seconds` of 1 or more; 0 for 0.
std::uint32_t TicksUntilCountedSeconds(std::uint32_t seconds);

// Counted seconds until the tick next writes the clock's cells on the status line (a new
// minute while page 3 is shown); nothing while no page shows the clock.
std::optional<std::uint32_t> SecondsUntilShownClockChanges();

}  // namespace door
