"""The scripts a newcomer runs first: the demo, and the real-capture program
over the project's GStreamer test devices. They build into build/ with the
default preset, so scripts/test runs them after its own build, when their
builds have nothing left to do."""

import json
import os
import pathlib
import struct
import subprocess

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
HANG = 120  # a guard against a hang only; every run here ends on its own far sooner

SIZE, CONFIGURATION, KEY_FRAME = 16, 1, 2


def read_messages(stream, count):
    """The first `count` messages of a program's output, as (type, payload)."""
    messages = []
    while len(messages) < count:
        header = stream.read(5)
        assert len(header) == 5, f"the stream ended after {messages}"
        length, kind = struct.unpack(">IB", header)
        messages.append((kind, stream.read(length - 1)))
    return messages


def run_with_test_devices(*command, devices=None):
    environment = dict(os.environ)
    environment.pop("IPHONE_SCREEN_TEST_DEVICES", None)
    if devices is not None:
        environment["IPHONE_SCREEN_TEST_DEVICES"] = devices
    return subprocess.Popen(
        [REPOSITORY / "scripts" / "test-devices", *command],
        cwd=REPOSITORY,
        env=environment,
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )


def test_the_real_capture_program_streams_the_test_device_described():
    cases = [(None, {"width": 1170, "height": 2532}), ("size=64x48 fps=30", {"width": 64, "height": 48})]
    for devices, size in cases:
        program = run_with_test_devices("build/iphone-screen", devices=devices)
        try:
            messages = read_messages(program.stdout, 3)
        finally:
            program.stdin.close()  # the program ends when its input does
            program.wait(HANG)
        assert [kind for kind, _ in messages] == [SIZE, CONFIGURATION, KEY_FRAME], devices
        assert json.loads(messages[0][1]) == size, devices
        assert program.returncode == 0, program.stderr.read()


def test_the_capture_card_streams_the_phones_picture_in_its_best_mode():
    program = run_with_test_devices("--card", "build/iphone-screen")
    try:
        messages = read_messages(program.stdout, 3)
    finally:
        program.stdin.close()
        program.wait(HANG)
    assert [kind for kind, _ in messages] == [SIZE, CONFIGURATION, KEY_FRAME]
    # MJPEG 1920x1080 at 60 fps, the picture between the bars: 498 wide, and
    # the even column of bar before it.
    assert json.loads(messages[0][1]) == {"width": 500, "height": 1080}
    assert program.returncode == 0, program.stderr.read()
    listing = run_with_test_devices("--card", "gst-device-monitor-1.0", "Video/Source")
    output, _ = listing.communicate(timeout=HANG)
    assert "Test Capture Card" in output.decode()
    assert "image/jpeg, width=1920, height=1080, framerate=60/1" in output.decode()


def test_the_device_monitor_sees_the_test_device_and_no_device_of_the_machine():
    listing = run_with_test_devices("gst-device-monitor-1.0", "Video/Source")
    output, _ = listing.communicate(timeout=HANG)
    names = [line.split(":", 1)[1].strip() for line in output.decode().splitlines() if line.strip().startswith("name")]
    assert names == ["Test iPhone"]


def test_test_devices_without_a_command_says_how_to_use_it():
    usage = run_with_test_devices()
    _, error = usage.communicate(timeout=HANG)
    assert usage.returncode == 2
    assert b"scripts/test-devices build/iphone-screen" in error


def test_the_demo_records_a_video_every_frame_of_which_decodes_and_the_first_frame_as_a_screenshot():
    demo = subprocess.run(
        [REPOSITORY / "scripts" / "demo", "1"], cwd=REPOSITORY, capture_output=True, text=True, timeout=HANG * 3
    )
    assert demo.returncode == 0, demo.stdout + demo.stderr
    assert "without an error" in demo.stdout
    assert "demo/screen.png is the first frame of the recording." in demo.stdout
    assert (REPOSITORY / "demo" / "screen.png").read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
