#include "platform/x264/effort_ladder.h"

#include <iterator>
#include <vector>

namespace platform::x264 {
namespace {

struct X264Rung {
  encoding::Rung rung;
  void (*edit)(x264_param_t&);
};

// Each rung adds its edits to those of the rungs above it. The costs are
// CPU per 1320x2868 phone frame against rung 0's, with two slice threads
// (docs/benchmarks.md).
const X264Rung rungs[] = {
    {{"superfast", 1.00, false}, [](x264_param_t&) {}},
    // Sub-pixel motion estimation off.
    {{"subme 0", 0.79, false}, [](x264_param_t& p) { p.analyse.i_subpel_refine = 0; }},
    // No intra partitions in P frames, no 8×8 transform, no deblocking.
    {{"no partitions, 8x8 or deblocking", 0.73, false},
     [](x264_param_t& p) {
       p.analyse.inter = 0;
       p.analyse.b_transform_8x8 = 0;
       p.b_deblocking_filter = 0;
     }},
    // Fixed when x264 opens: a new session.
    {{"no adaptive quantization or weighted prediction", 0.68, true},
     [](x264_param_t& p) {
       p.rc.i_aq_mode = X264_AQ_NONE;
       p.analyse.i_weighted_pred = X264_WEIGHTP_NONE;
     }},
    // The rest of ultrafast: CAVLC in place of CABAC (about 18% more bits
    // for the same picture), no intra partitions in I frames.
    {{"ultrafast", 0.65, true},
     [](x264_param_t& p) {
       p.b_cabac = 0;
       p.analyse.intra = 0;
     }},
};

}  // namespace

const encoding::Ladder& effortLadder() {
  static const encoding::Ladder ladder = [] {
    std::vector<encoding::Rung> list;
    for (const auto& each : rungs) list.push_back(each.rung);
    return encoding::Ladder(std::move(list));
  }();
  return ladder;
}

void applyRung(x264_param_t& parameters, std::size_t rung, RungEdits edits) {
  for (std::size_t each = 1; each <= rung && each < std::size(rungs); ++each)
    if (edits == RungEdits::all || rungs[each].rung.newSession) rungs[each].edit(parameters);
}

}  // namespace platform::x264
