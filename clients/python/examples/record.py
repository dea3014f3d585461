"""Records the phone's screen to an H.264 file, rotations included, and saves
a screenshot. Usage: python3 record.py PROGRAM VIDEO.h264 SHOT.png [SECONDS]"""
import sys

import iphone_screen

program, video, shot = sys.argv[1:4]
seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 3.0
frames, first, saved = 0, None, None
with iphone_screen.start(program) as screen, open(video, "wb") as file:
    for message in screen:
        if message.name == "size":
            print(f"size {message.session.width}x{message.session.height}")
        if not message.is_sample:
            continue
        first = message.time if first is None else first
        file.write(message.annex_b())  # a key frame brings its session's SPS and PPS
        frames += 1
        if saved is None:
            saved = screen.screenshot(shot, timeout=10)
            print(f"screenshot {shot}: {saved}")
        if message.time - first >= seconds:
            break  # leaving the block closes the program
print(f"recorded {frames} frames in {video}")
