#pragma once

// The benchmark's modes, one per command (see bench/stream_bench.cc); each
// prints its rows and gives the process's exit status.

#include <string>

namespace stream_bench {

int throughput(const std::string& file, int width, int height, int frames, int repetitions);
int latency(const std::string& file, int width, int height, double seconds, int repetitions,
            const std::string& directory);
int screenshots(const std::string& file, int width, int height, double seconds, int repetitions);
int burst(const std::string& file, int width, int height, int repetitions);
int keyFrames(const std::string& file, int width, int height, int requests);
int device(const std::string& file, int width, int height, double seconds, int repetitions);
int soak(double minutes);
int slowReader(double seconds);
int flood(int requests);

}  // namespace stream_bench
