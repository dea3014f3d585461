/*
 * Passes each request for a compression session on to another maker, except those whose place in
 * the order of calls the scenario lists, which get null.
 */
#include "platform/sim/scripted_encoders.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace platform::sim {
namespace {

class ScriptedEncoders final : public CompressionSessions {
 public:
  ScriptedEncoders(const Scenario& scenario, std::shared_ptr<CompressionSessions> encoders)
      : refused_(scenario.refuseEncoder), encoders_(std::move(encoders)) {}

  std::shared_ptr<CompressionSession> create(std::int32_t width, std::int32_t height) override {
    // Counted before the check, so refused calls use up numbers too: with refuseEncoder=1,3 the
    // second call is the first to reach `encoders_`.
    const std::uint64_t number = ++made_;
    if (std::find(refused_.begin(), refused_.end(), number) != refused_.end()) return nullptr;
    return encoders_->create(width, height);
  }

 private:
  // A copy, so the scenario need not outlive this object.
  std::vector<std::uint64_t> refused_;
  std::shared_ptr<CompressionSessions> encoders_;
  std::uint64_t made_ = 0;  // framesQueue only
};

}  // namespace

std::shared_ptr<CompressionSessions> scriptedEncoders(
    const Scenario& scenario, std::shared_ptr<CompressionSessions> encoders) {
  return std::make_shared<ScriptedEncoders>(scenario, std::move(encoders));
}

}  // namespace platform::sim
