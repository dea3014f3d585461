// Benchmarks of the whole program, with ffmpeg and libx264 as the peer.
// Each prints rows of one table: | figure | iphone-screen | peer | ratio |.
//
//   stream-bench frames FILE W H N            write N phone frames as raw NV12
//   stream-bench throughput FILE W H N REPS   replay as fast as taken, against ffmpeg
//   stream-bench latency FILE W H SECONDS REPS DIR [fixed]  paced at 60 fps: latency, drops,
//                                             quality, the rungs of the encoder's effort,
//                                             memory, against libx264 alone on the same
//                                             frames; with `fixed`, the program's effort
//                                             stays at its own settings
//   stream-bench load FILE W H SECONDS REPS BUSY DIR [fixed]  latency's figures with BUSY
//                                             busy loops running beside both
//   stream-bench concurrent FILE W H SECONDS PHONES REPS  PHONES programs at once, each
//                                             with its own phone and parent: samples, gaps,
//                                             latency, quality, rungs, against the same
//                                             with the encoder's effort fixed
//   stream-bench identical FILE W H SECONDS FPS  the stream with the effort following the
//                                             machine against it fixed, at a rate with
//                                             room: identical samples
//   stream-bench rungs FILE W H FRAMES        each rung of the encoder's effort on the
//                                             frames, as fast as taken: CPU per frame against
//                                             rung 0, SSIM, PSNR, bits
//   stream-bench x264-alone FILE W H SECONDS  libx264 alone, paced at 60 fps: drops,
//                                             latencies and quality, for latency's peer column
//   stream-bench burn                         a busy loop, for load's
//   stream-bench screenshots FILE W H SECONDS REPS  paced, with a screenshot every 0.5 s
//                                             against none, alternated
//   stream-bench burst FILE W H REPS          150 screenshot requests at once while streaming
//   stream-bench keyframe FILE W H REQUESTS   paced at 60 fps, `keyframe` at random moments:
//                                             time until a key frame is read
//   stream-bench soak MINUTES                 resident memory every minute
//   stream-bench slow-reader SECONDS          resident memory and frames while the parent
//                                             reads a pipeful every 0.3 s
//   stream-bench flood REQUESTS               peak resident memory while a parent sends
//                                             REQUESTS lines of 1 MB, reading nothing for 3 s
//   stream-bench device FILE W H SECONDS REPS  iphone-screen on a test device replaying
//                                             the file at 60 fps, against the sim replaying it
//   stream-bench device FILE W H SECONDS REPS FWxFH[@FPS]  a capture card: the file's frames
//                                             (the phone's picture) between black bars in FWxFH
//                                             frames (at 60 fps, or FPS), in MJPEG and YUY2
//                                             against NV12

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stream/burners.h"
#include "stream/frames_file.h"
#include "stream/modes.h"
#include "stream/x264_alone.h"

int main(int argc, char** argv) {
  using namespace stream_bench;
  const std::vector<std::string> a(argv + 1, argv + argc);
  auto number = [&](std::size_t i) { return std::atof(a.at(i).c_str()); };
  auto integer = [&](std::size_t i) { return std::atoi(a.at(i).c_str()); };
  if (a.size() == 5 && a[0] == "frames")
    return writeFrames(a[1], integer(2), integer(3), integer(4));
  if (a.size() == 6 && a[0] == "throughput")
    return throughput(a[1], integer(2), integer(3), integer(4), integer(5));
  const std::size_t fixed = a.size() > 1 && a.back() == "fixed" ? 1 : 0;
  if (a.size() == 7 + fixed && a[0] == "latency")
    return latency(a[1], integer(2), integer(3), number(4), integer(5), a[6], 0, fixed == 1);
  if (a.size() == 8 + fixed && a[0] == "load")
    return latency(a[1], integer(2), integer(3), number(4), integer(5), a[7], integer(6),
                   fixed == 1);
  if (a.size() == 7 && a[0] == "concurrent")
    return concurrent(a[1], integer(2), integer(3), number(4), integer(5), integer(6));
  if (a.size() == 6 && a[0] == "identical")
    return identical(a[1], integer(2), integer(3), number(4), number(5));
  if (a.size() == 1 && a[0] == "burn") return burn();
  if (a.size() == 5 && a[0] == "rungs") return rungs(a[1], integer(2), integer(3), integer(4));
  if (a.size() == 5 && a[0] == "x264-alone")
    return encodeAlone(a[1], integer(2), integer(3), number(4));
  if (a.size() == 6 && a[0] == "screenshots")
    return screenshots(a[1], integer(2), integer(3), number(4), integer(5));
  if (a.size() == 5 && a[0] == "burst") return burst(a[1], integer(2), integer(3), integer(4));
  if (a.size() == 5 && a[0] == "keyframe")
    return keyFrames(a[1], integer(2), integer(3), integer(4));
  if (a.size() == 2 && a[0] == "soak") return soak(number(1));
  if (a.size() == 2 && a[0] == "slow-reader") return slowReader(number(1));
  if (a.size() == 2 && a[0] == "flood") return flood(integer(1));
  if (a.size() == 6 && a[0] == "device")
    return device(a[1], integer(2), integer(3), number(4), integer(5));
  if (a.size() == 7 && a[0] == "device") {
    int frameWidth = 0, frameHeight = 0, fps = 60;
    if (std::sscanf(a[6].c_str(), "%dx%d@%d", &frameWidth, &frameHeight, &fps) < 2 || fps < 1)
      return 64;
    return card(a[1], integer(2), integer(3), number(4), integer(5), frameWidth, frameHeight, fps);
  }
  std::fprintf(stderr, "usage: see the top of bench/stream_bench.cc\n");
  return 64;
}
