"""Whatever ends a recording, its file plays: finished whole wherever the
library can still act (stop(), leaving the `with` block, close(), the
parent's exception, the unplug or another report ending the program, the
parent's exit without closing), and up to its last complete fragment when
the parent is killed."""

import os
import select
import signal
import subprocess
import sys

import pytest

import iphone_screen
import iphone_screen.mp4_file  # PyAV loaded before any program runs: a recording starts at once
from conftest import HERE
from mp4_checks import decode, whole_fragments

# Guards against a hang only.
HANG = 60

# Frames from a second after the start, so that the recording asked for
# at once starts at the first frame, at the phone's 60 fps: a file of samples
# one or more ticks apart, which ffmpeg takes for 60 fps. (At a lower rate a
# burst after a stall puts samples a tick apart, strictly increasing still,
# but ffmpeg's null output, which guesses a constant rate, then complains.)
SCENARIO = "startDelay=1 sizes=320x240"


def take_samples(screen, count):
    taken = 0
    for message in screen:
        taken += message.is_sample
        if taken == count:
            return


def by_stop(program, env, path):
    with iphone_screen.start(program, env=env, max_queued=1000) as screen:
        recording = screen.record(path)
        take_samples(screen, 20)
        result = recording.stop()
    assert result.frames == sum(recording.samples)
    return recording


def by_leaving_the_block(program, env, path):
    with iphone_screen.start(program, env=env, max_queued=1000) as screen:
        recording = screen.record(path)
        for count, message in enumerate(screen):
            if count == 25:
                break
    return recording


def by_close(program, env, path):
    screen = iphone_screen.start(program, env=env, max_queued=1000)
    recording = screen.record(path)
    take_samples(screen, 20)
    assert screen.close() == 0
    return recording


def by_an_exception_in_the_parent(program, env, path):
    made = {}
    with pytest.raises(KeyError):
        with iphone_screen.start(program, env=env, max_queued=1000) as screen:
            made["recording"] = screen.record(path)
            take_samples(screen, 20)
            raise KeyError("the parent's own")
    return made["recording"]


def by_the_unplug(program, env, path):
    made = {}
    env = {**env, "IPHONE_SCREEN_SIM_SCENARIO": SCENARIO + " unplugAfter=60"}
    with pytest.raises(iphone_screen.ProgramError) as raised:
        with iphone_screen.start(program, env=env, max_queued=1000) as screen:
            made["recording"] = screen.record(path)
            for _ in screen:
                pass
    assert raised.value.reason == "unplugged"
    return made["recording"]


@pytest.mark.parametrize(
    "end",
    [by_stop, by_leaving_the_block, by_close, by_an_exception_in_the_parent, by_the_unplug],
    ids=["stop()", "leaving the with block", "close()", "an exception in the parent", "the unplug"],
)
def test_a_recording_is_finished_whole_whatever_ends_it(program, scenario, tmp_path, end):
    path = tmp_path / "screen.mp4"
    recording = end(program, scenario(SCENARIO), path)
    assert recording.wait(0), "finished by the time the screen is closed"
    assert recording.error is None and recording.files == [str(path)]
    errors, frames = decode(path)
    assert errors == ""
    assert frames == recording.samples[0] >= 10, "every sample it took is in the file"


def test_a_report_followed_by_status_0_still_finishes_the_recording(tmp_path):
    # A stand-in that sends a short stream of the simulated phone once asked,
    # then reports and ends with a status the program never gives after one.
    stream = HERE.parents[2] / "protocol" / "conformance" / "recorded.bin"
    report = '{"error":"failed","detail":"Resource temporarily unavailable"}'
    script = f"read line; cat '{stream}'; echo '{report}' >&2; exec sleep 0.2"
    with iphone_screen.start("/bin/sh", args=["-c", script], iterate=False) as screen:
        recording = screen.record(tmp_path / "screen.mp4")
        screen.request_key_frame()
        screen.wait(HANG)
        assert screen.exit_result.reason == "open-failed"
    assert recording.files == [str(tmp_path / "screen.mp4"), str(tmp_path / "screen-2.mp4")]
    assert recording.samples == [2, 2]
    assert [decode(file) for file in recording.files] == [("", 2), ("", 2)]


def run_parent(code, *args):
    env = {**os.environ, "PYTHONPATH": str(HERE.parent)}
    return subprocess.Popen(
        [sys.executable, "-c", code, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
    )


def read_line(process):
    ready, _, _ = select.select([process.stdout], [], [], HANG)
    assert ready, "the parent said nothing"
    return process.stdout.readline()


# Records 3 s, then says how many samples it took in all and how many of them
# came 1.5 s or more before the last, and waits to be killed.
KILLED_PARENT = """
import os, sys, time
import iphone_screen
import iphone_screen.mp4_file  # PyAV, before the first frame
env = {**os.environ, "IPHONE_SCREEN_SIM_SCENARIO": sys.argv[2]}
with iphone_screen.start(sys.argv[1], env=env, max_queued=100000) as screen:
    recording = screen.record(sys.argv[3])
    times = []
    for message in screen:
        if message.is_sample:
            times.append(message.time)
            if times[-1] - times[0] >= 3:
                break
    print(len(times), sum(t <= times[-1] - 1.5 for t in times), flush=True)
    time.sleep(600)
"""


def test_a_parent_killed_with_sigkill_leaves_a_file_that_plays_to_its_last_complete_fragment(program, tmp_path):
    path = tmp_path / "screen.mp4"
    parent = run_parent(KILLED_PARENT, program, SCENARIO, str(path))
    try:
        taken, early = map(int, read_line(parent).split())
    finally:
        parent.kill()
        parent.wait(HANG)
    assert parent.returncode == -signal.SIGKILL
    played = tmp_path / "played.mp4"
    boxes = whole_fragments(path, played)
    assert boxes[:2] == ["ftyp", "moov"] and "mdat" in boxes
    errors, frames = decode(played)
    assert errors == ""
    # At most about a second is lost: the fragment being written.
    assert early <= frames <= taken


# Records, then leaves without stop() or close(): its exit finishes the file.
LEAVING_PARENT = """
import os, sys
import iphone_screen
import iphone_screen.mp4_file  # PyAV, before the first frame
env = {**os.environ, "IPHONE_SCREEN_SIM_SCENARIO": sys.argv[2]}
screen = iphone_screen.start(sys.argv[1], env=env, max_queued=100000)
screen.record(sys.argv[3])
taken = 0
for message in screen:
    taken += message.is_sample
    if taken == 40:
        break
print(taken, flush=True)
"""


def test_a_parent_that_exits_without_closing_leaves_a_finished_file(program, tmp_path):
    path = tmp_path / "screen.mp4"
    parent = run_parent(LEAVING_PARENT, program, SCENARIO, str(path))
    out, err = parent.communicate(timeout=HANG)
    assert parent.returncode == 0, err
    errors, frames = decode(path)
    assert errors == "" and frames >= int(out) == 40
