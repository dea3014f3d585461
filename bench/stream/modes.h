#pragma once

// The benchmark's modes, one per command (see bench/stream_bench.cc); each
// prints its rows and gives the process's exit status.

#include <string>

namespace stream_bench {

int throughput(const std::string& file, int width, int height, int frames, int repetitions);
// With `burners`, that many busy loops run beside both the program and
// its peer; with `effortFixed`, the program's encoder keeps its own
// settings whatever the machine does (as before its effort followed it).
int latency(const std::string& file, int width, int height, double seconds, int repetitions,
            const std::string& directory, int burners = 0, bool effortFixed = false);
// `phones` programs at once, each with its own phone and parent, against
// the same with the encoder's effort fixed.
int concurrent(const std::string& file, int width, int height, double seconds, int phones,
               int repetitions);
// The program's stream with its effort following the machine against the
// same with it fixed, at `fps`, where the machine has room: the same bytes.
int identical(const std::string& file, int width, int height, double seconds, double fps);
// The effort ladder's rungs on the file's frames, as fast as taken: CPU
// per frame against rung 0 (the peer column is the cost the ladder states),
// the picture's quality and the bits.
int rungs(const std::string& file, int width, int height, int frames);
int screenshots(const std::string& file, int width, int height, double seconds, int repetitions);
int burst(const std::string& file, int width, int height, int repetitions);
int keyFrames(const std::string& file, int width, int height, int requests);
int device(const std::string& file, int width, int height, double seconds, int repetitions);
// A capture card: the file's frames between black bars in frameWidth ×
// frameHeight frames at `fps`, in MJPEG and YUY2 against NV12.
int card(const std::string& file, int width, int height, double seconds, int repetitions,
         int frameWidth, int frameHeight, int fps);
int soak(double minutes);
int slowReader(double seconds);
int flood(int requests);

}  // namespace stream_bench
