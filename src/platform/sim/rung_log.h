#pragma once

#include <cstddef>
#include <functional>

#include "platform/media_time.h"
#include "platform/sim/scenario.h"

namespace platform::sim {

// What writes the scenario's rung log: for each rung the encoder takes, a
// line "N RUNG" with the number of the frame (the simulated phone's frames
// are timed by their number at its rate). None without a rung log. Called
// on the encoder's thread.
std::function<void(MediaTime, std::size_t)> rungLog(const Scenario& scenario);

}  // namespace platform::sim
