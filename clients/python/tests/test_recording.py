"""Recordings: one fragmented MP4 per encoder session, every sample the
program sends in it from a key frame on (whether or not the iterator takes
any), timed by arrival, decoded whole by ffmpeg and by Chromium."""

import os
import threading
import time

import pytest

import iphone_screen
import iphone_screen.mp4_file  # PyAV loaded before any program runs: a recording starts at once
from chromium import play
from conftest import PROGRAM, fake
from mp4_checks import decodes_cleanly, probe, top_level_boxes

HANG = 60


@pytest.fixture(scope="module")
def rotation(tmp_path_factory):
    """A stream taken from the simulated phone: portrait, then landscape from
    frame 45, until 10 landscape samples have come. Returns the file and, per
    session, the kind of each sample."""
    stream = tmp_path_factory.mktemp("stream") / "rotation.bin"
    env = {**os.environ, "IPHONE_SCREEN_SIM_SCENARIO": "sizes=320x240,240x320@45 fps=30"}
    sessions = []
    with iphone_screen.start(PROGRAM, env=env, max_queued=100000) as screen, open(stream, "wb") as file:
        for message in screen:
            file.write((len(message.payload) + 1).to_bytes(4, "big") + bytes([message.type]) + message.payload)
            if message.name == "size":
                sessions.append([])
            elif message.is_sample:
                sessions[-1].append(message.type)
                if len(sessions) == 2 and len(sessions[1]) == 10:
                    break
    assert screen.dropped == 0
    assert len(sessions) == 2 and all(s and s[0] == 2 for s in sessions)
    return stream, sessions


@pytest.mark.parametrize(
    "name, second", [("screen.mp4", "screen-2.mp4"), ("out.d/screen", "out.d/screen-2")], ids=["screen.mp4", "out.d/screen"]
)
def test_a_parent_that_only_records_gets_every_sample_into_one_file_per_session(rotation, tmp_path, name, second):
    stream, sessions = rotation
    (tmp_path / "out.d").mkdir()
    # The stand-in program sends the whole stream at once, as soon as it has
    # a command, then ends: far faster than the iterator's bound lets through.
    with iphone_screen.start("/bin/sh", args=["-c", f"read line; cat '{stream}'"]) as screen:
        recording = screen.record(tmp_path / name)
        screen.request_key_frame()
        assert screen.wait(HANG) == 0
        result = recording.stop()
    assert screen.dropped > 0, "the iterator's bound dropped samples the recording kept"
    files = result.files
    assert files == [str(tmp_path / name), str(tmp_path / second)]
    assert recording.samples == [len(s) for s in sessions]
    assert (result.frames, result.dropped) == (sum(len(s) for s in sessions), 0)
    for file, kinds, size in zip(files, sessions, [(320, 240), (240, 320)]):
        assert decodes_cleanly(file)
        boxes = [kind for kind, _, _ in top_level_boxes(open(file, "rb").read())]
        assert boxes[:4] == ["ftyp", "moov", "moof", "mdat"], "the index first, then fragments"
        shown = probe(file)
        stream_info = shown["streams"][0]
        assert (stream_info["width"], stream_info["height"]) == size
        assert int(stream_info["nb_read_frames"]) == len(kinds)
        flags = ["K" in packet["flags"] for packet in shown["packets"]]
        assert flags == [kind == 2 for kind in kinds], "sync samples are exactly the key frames"
    assert [(r["error"], r["width"], r["height"], r["frames"], r["corrupted"]) for r in play(files)] == [
        (None, 320, 240, len(sessions[0]), 0),
        (None, 240, 320, len(sessions[1]), 0),
    ]


def test_a_recording_is_timed_by_the_arrival_of_each_sample(program, scenario, tmp_path):
    seen = []
    words = "startDelay=1 sizes=320x240 unplugAfter=80"
    with iphone_screen.start(program, env=scenario(words), max_queued=1000) as screen:
        recording = screen.record(tmp_path / "timed.mp4")  # before the first frame
        with pytest.raises(iphone_screen.ProgramError) as raised:
            for message in screen:
                if message.is_sample:
                    seen.append(message.time)
        assert raised.value.reason == "unplugged"
        files = recording.stop().files
    assert files == [str(tmp_path / "timed.mp4")] and recording.samples == [len(seen)]
    # Times in 60 Hz frames from the first sample, each at least a frame after the one before.
    expected, last = [], -1
    for arrival in seen:
        last = max(last + 1, round((arrival - seen[0]) * 60))
        expected.append(last)
    shown = probe(files[0])
    assert [round(float(p["pts_time"]) * 60) for p in shown["packets"]] == expected
    # A fragment at each key frame and at least every second of samples.
    boxes = [kind for kind, _, _ in top_level_boxes(open(files[0], "rb").read())]
    keys = sum("K" in p["flags"] for p in shown["packets"])
    assert max(keys, expected[-1] // 60 + 1) <= boxes.count("moof") <= keys + expected[-1] // 60 + 1
    # The last sample lasts at least a tick (until the stop, where PyAV can set it).
    assert (expected[-1] + 1) / 60 <= float(shown["format"]["duration"]) <= (expected[-1] + 60) / 60
    assert decodes_cleanly(files[0])


def test_a_recording_starts_at_a_key_frame_and_leaves_no_file_when_none_came(program, scenario, tmp_path):
    with iphone_screen.start(program, env=scenario("startDelay=60")) as screen:
        recording = screen.record(tmp_path / "empty.mp4")
        assert (tmp_path / "empty.mp4").exists(), "made at once, so that a bad path fails at once"
        assert recording.stop() == iphone_screen.RecordingResult([], 0, 0)
    assert not (tmp_path / "empty.mp4").exists()


def release(fifo):
    """Lets a writer waiting to open `fifo` go on, so that a test that found it
    waiting can end."""
    os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))


@pytest.mark.parametrize(
    "name, make",
    [("missing/screen.mp4", None), (".", None), ("screen.mp4", os.mkfifo)],
    ids=["missing folder", "a folder", "a named pipe nothing reads"],
)
def test_a_recording_that_cannot_be_written_fails_at_once(program, scenario, tmp_path, name, make):
    path = tmp_path / name
    if make:
        make(path)
    with iphone_screen.start(program, env=scenario("startDelay=60"), iterate=False) as screen:
        outcome = {}

        def record():
            try:
                outcome["recording"] = screen.record(path)
            except OSError as error:
                outcome["error"] = error

        recorder = threading.Thread(target=record)
        recorder.start()
        recorder.join(HANG)
        if recorder.is_alive():
            release(path)
            recorder.join()
        assert isinstance(outcome.get("error"), OSError), outcome


def test_a_named_pipe_in_the_place_of_a_later_session_s_file_fails_the_recording(program, scenario, tmp_path):
    fifo = tmp_path / "screen-2.mp4"
    os.mkfifo(fifo)
    with iphone_screen.start(program, env=scenario("sizes=64x64,64x48@10 fps=30"), iterate=False) as screen:
        recording = screen.record(tmp_path / "screen.mp4")
        deadline = time.monotonic() + HANG
        while recording.error is None and time.monotonic() < deadline:
            time.sleep(0.02)
        waiting = recording.error is None
        if waiting:
            release(fifo)
        assert not waiting, "the recording waited for a reader of the second file"
        with pytest.raises(OSError):
            recording.stop()
        assert recording.samples[0] > 0, "the first file was written"


def test_a_recording_ends_with_the_program(program, scenario, tmp_path):
    with iphone_screen.start(program, env=scenario("startDelay=0.5 sizes=64x64 fps=30 unplugAfter=10"), iterate=False) as screen:
        recording = screen.record(tmp_path / "short.mp4")
        screen.wait(HANG)
        assert screen.exit_result.reason == "unplugged"
        files = recording.stop().files
        assert screen.record(tmp_path / "late.mp4").stop().files == []
    assert files and all(decodes_cleanly(file) for file in files)


def test_a_recording_started_mid_session_asks_for_a_key_frame_to_start_from(tmp_path):
    heard = tmp_path / "stdin"
    code = (
        "frame(16, b'{\"width\":2,\"height\":4}'); frame(2)\n"
        f"open({str(heard)!r}, 'wb').write(sys.stdin.buffer.readline())\n"
    )
    with fake(code) as screen:
        assert next(m for m in screen if m.is_sample).is_key
        recording = screen.record(tmp_path / "mid.mp4")
        assert screen.wait(HANG) == 0
    assert heard.read_bytes() == b"keyframe\n"
    assert recording.stop().files == []


def test_a_sample_a_file_cannot_hold_ends_the_recording_but_not_the_stream(tmp_path):
    # A key frame whose NAL unit length runs past its end, then a size the
    # parent waits for: the stream goes on after the recording has failed.
    code = (
        "sys.stdin.buffer.readline()\n"
        "frame(16, b'{\"width\":2,\"height\":4}'); frame(1, b'record'); frame(2, bytes([0, 0, 0, 9, 1]))\n"
        "frame(16, b'{\"width\":4,\"height\":2}')\n"
        "sys.stdin.buffer.read()\n"
    )
    with fake(code) as screen:
        recording = screen.record(tmp_path / "bad.mp4")
        screen.request_key_frame()  # the line the stand-in waits for
        sizes = 0
        for message in screen:
            sizes += message.name == "size"
            if sizes == 2:
                break
        assert screen.exit_result is None, "still running"
    assert screen.exit_result.reason is None
    with pytest.raises(ValueError):
        recording.stop()
