#pragma once

// What the benchmark says of the encoder's effort and of the picture it
// sent.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace stream_bench {

// The share of samples at each rung of the encoder's effort, rung 0 first:
// "97/3/0/0/0 %".
std::string rungShares(const std::map<std::size_t, long>& samplesAtRung);

// The mean SSIM and the lowest: "0.99905 / 0.99771"; "-" for none.
std::string quality(const std::vector<double>& ssim);

}  // namespace stream_bench
