"""A parent slower than the stream gets the newest frames as a sequence a
decoder takes, every size and configuration in order, and the library asks
the program for a key frame when it drops."""

import subprocess
import time

import iphone_screen
from conftest import fake

HANG = 60


def test_a_slow_parent_gets_a_decodable_stream_and_every_session(program, scenario, tmp_path):
    # 40 ms per sample against 60 fps, across a rotation.
    words = "sizes=320x240,240x320@90 fps=60 unplugAfter=180"
    names, samples, video = [], 0, tmp_path / "seen.h264"
    with iphone_screen.start(program, env=scenario(words)) as screen, open(video, "wb") as file:
        try:
            for message in screen:
                names.append(message.name)
                if message.is_sample:
                    file.write(message.annex_b())
                    samples += 1
                    time.sleep(0.040)  # the parent's own work
        except iphone_screen.ProgramError as error:
            assert error.reason == "unplugged"
    assert [n for n in names if not n.endswith("Frame")] == ["size", "configuration", "size", "configuration"]
    assert screen.dropped > 0
    decoded = subprocess.run(["ffmpeg", "-v", "error", "-i", str(video), "-f", "null", "-"], capture_output=True, text=True)
    assert (decoded.returncode, decoded.stderr) == (0, ""), "no delta without its reference"
    frames = subprocess.run(
        ["ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", str(video)],
        capture_output=True, text=True, check=True,
    ).stdout.strip()
    assert int(frames) == samples


def test_dropping_asks_the_program_for_a_key_frame_once(tmp_path):
    heard = tmp_path / "stdin"
    # A key frame and four deltas at once, to a parent that takes none; then
    # what the program was asked.
    code = (
        "frame(16, b'{\"width\":2,\"height\":4}')\n"
        "for kind in (2, 3, 3, 3, 3): frame(kind, b'')\n"
        f"line = sys.stdin.buffer.readline()\n"
        f"open({str(heard)!r}, 'wb').write(line)\n"
    )
    with fake(code) as screen:
        assert screen.wait(HANG) == 0
        assert screen.dropped == 5
    assert heard.read_bytes() == b"keyframe\n"
