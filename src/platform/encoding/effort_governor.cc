#include "platform/encoding/effort_governor.h"

#include <algorithm>

namespace platform::encoding {
namespace {

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

}  // namespace

EffortGovernor::EffortGovernor(Ladder ladder, GovernorThresholds thresholds)
    : ladder_(std::move(ladder)),
      thresholds_(thresholds),
      roomHeld_(ladder_.size(), thresholds.roomHeld) {}

std::size_t EffortGovernor::rung() {
  MutexLock lock(mutex_);
  return rung_;
}

void EffortGovernor::encoded(const FrameTiming& timing) {
  MutexLock lock(mutex_);
  // A frame of a rung left behind says nothing of the rung now, nor do a
  // session's first frames of anything.
  if (timing.rung != rung_ || timing.sessionFrame < thresholds_.settleFrames) return;
  period_ = timing.period;
  const auto encoding = timing.finished - timing.started;
  // Late: longer than the interval at which frames came (the replaced ones
  // counted), or than the period if they came faster than the expected
  // rate; a still screen's frames, seconds apart, are never late.
  bool late = false;
  if (lastArrived_) {
    const auto interval =
        (timing.arrived - *lastArrived_) / static_cast<Clock::rep>(1 + timing.replaced);
    late = encoding > std::max(period_, interval);
  }
  lastArrived_ = timing.arrived;
  if (!windowStart_) {
    windowStart_ = timing.arrived;
    windowEnd_ = timing.arrived;
    windowEncoded_ = 1;
    windowOffered_ = windowReplaced_ = 0;
    windowLate_ = late ? 1 : 0;
    windowEncoding_ = windowSlowest_ = encoding;
    return;
  }
  windowSlowest_ = std::max(windowSlowest_, encoding);
  windowLate_ += late ? 1 : 0;
  ++windowEncoded_;
  windowOffered_ += 1 + timing.replaced;
  windowReplaced_ += timing.replaced;
  windowEncoding_ += encoding;
  windowEnd_ = timing.arrived;
  if (windowEnd_ - *windowStart_ >= thresholds_.window) judge(timing.finished);
}

void EffortGovernor::judge(Clock::time_point now) {
  const auto span = windowEnd_ - *windowStart_;
  windowStart_.reset();
  const double period = seconds(period_);
  const double interval = seconds(span) / static_cast<double>(windowOffered_);
  const double encoding =
      seconds(windowEncoding_ - windowSlowest_) / static_cast<double>(windowEncoded_ - 1);
  const double load = encoding / std::max(period, interval);
  const double late = static_cast<double>(windowLate_) / static_cast<double>(windowEncoded_);
  const double cost = ladder_[rung_].cost;

  if (load >= thresholds_.overload || late >= thresholds_.lateShare) {
    room_ = {};
    // Back down soon after a step up: that step up was one too many, and
    // the next one waits longer.
    if (lastStepUp_ && now - *lastStepUp_ < thresholds_.probation) {
      auto& held = roomHeld_[steppedUpTo_];
      held = std::min(held * 2, thresholds_.roomHeldMax);
      lastStepUp_.reset();
    }
    if (rung_ == ladder_.bottom()) return;
    std::size_t to = rung_ + 1;
    while (to < ladder_.bottom() && load * ladder_[to].cost / cost > thresholds_.aimDown) ++to;
    // Too soon for another session: as far as the encoder goes in place.
    if (ladder_.needsNewSession(rung_, to) && lastSessionChange_ &&
        now - *lastSessionChange_ < thresholds_.sessionGap)
      to = ladder_.inPlaceToward(rung_, to);
    if (to != rung_) stepTo(to, now);
    return;
  }

  if (lastStepUp_ && now - *lastStepUp_ >= thresholds_.probation) {
    roomHeld_[steppedUpTo_] = thresholds_.roomHeld;  // the last step up held
    lastStepUp_.reset();
  }
  // Frames that came slower than the full rate show neither room nor its
  // lack: the room found so far neither grows nor goes.
  if (rung_ == 0 || interval > thresholds_.fullRate * period) return;
  std::size_t up = rung_;
  while (up > 0 && encoding * ladder_[up - 1].cost / cost <= thresholds_.roomUp * period) --up;
  if (up == rung_ || windowReplaced_ > 0) {
    room_ = {};
    return;
  }
  // Every window of the room must have had room for the rung stepped to.
  roomFor_ = room_ == Clock::duration{} ? up : std::max(roomFor_, up);
  room_ += span;
  if (lastSessionChange_ && now - *lastSessionChange_ < thresholds_.sessionGap) return;
  // The rung of the most effort that the room allows and that has waited
  // long enough; a rung whose step up failed waits longer than those below.
  for (std::size_t to = roomFor_; to < rung_; ++to) {
    if (room_ < roomHeld_[to]) continue;
    lastStepUp_ = now;
    steppedUpTo_ = to;
    stepTo(to, now);
    return;
  }
}

void EffortGovernor::stepTo(std::size_t rung, Clock::time_point now) {
  if (ladder_.needsNewSession(rung_, rung)) lastSessionChange_ = now;
  rung_ = rung;
  room_ = {};
  lastArrived_.reset();
}

}  // namespace platform::encoding
