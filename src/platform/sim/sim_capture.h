#pragma once

#include <memory>

#include "platform/capture.h"
#include "platform/sim/scenario.h"

namespace platform::sim {

// The simulated iPhone behind the capture services, doing what `scenario`
// scripts. Screen-capture devices are offered only once the property that
// allows them has been set, as on the real platform.
std::shared_ptr<Capture> simulatedIphone(const Scenario& scenario);

}  // namespace platform::sim
