#pragma once

#include <memory>

#include "platform/compression_session.h"
#include "platform/sim/scenario.h"

namespace platform::sim {

// `encoders`, except that the sessions the scenario names cannot be made.
std::shared_ptr<CompressionSessions> scriptedEncoders(
    const Scenario& scenario, std::shared_ptr<CompressionSessions> encoders);

}  // namespace platform::sim
