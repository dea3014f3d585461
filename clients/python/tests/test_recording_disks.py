"""A recording never takes the screen with it, whatever its disk does: a
full disk stops the recording with an OSError (ENOSPC) that the parent hears
at once, and leaves the frames before it playable; a disk that takes no
writes (a named pipe opened and never read, as a stalled share or a dying
USB disk behaves) holds neither the stream, nor the screenshots, nor
close(), and costs the recording the frames its backlog cannot hold."""

import errno
import os
import subprocess
import threading
import time

import pytest

import iphone_screen
import iphone_screen.mp4_file  # PyAV loaded before any program runs: a recording starts at once
from conftest import fake
from mp4_checks import decode

# Guards against a hang only.
HANG = 60


@pytest.fixture
def small_disk(tmp_path):
    """A file system of 2 MiB, a few fragments of the full screen (a tmpfs:
    mounting needs root)."""
    mount = tmp_path / "small"
    mount.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", str(mount)], capture_output=True, text=True)
    if mounted.returncode != 0:
        pytest.skip(f"no small file system to fill: mounting a tmpfs was refused ({mounted.stderr.strip()})")
    yield mount
    subprocess.run(["umount", "-l", str(mount)], check=True)


def test_a_full_disk_stops_the_recording_with_enospc_heard_at_once_and_what_came_before_plays(
    program, scenario, tmp_path, small_disk
):
    path = small_disk / "screen.mp4"
    heard, errors = threading.Event(), []

    def on_error(error):
        errors.append(error)
        heard.set()

    with iphone_screen.start(program, env=scenario("startDelay=0.5"), iterate=False) as screen:
        recording = screen.record(path, on_error=on_error)
        assert heard.wait(HANG), "the full disk was not reported"
        # The screen goes on: a screenshot elsewhere is answered.
        assert screen.screenshot(tmp_path / "after.png", timeout=HANG) is True
        with pytest.raises(OSError) as raised:
            recording.stop()
    error = raised.value
    assert type(error) is OSError and error.errno == errno.ENOSPC
    assert errors == [error], "heard once, the same error stop() raises"
    assert recording.files == [str(path)]
    errors, frames = decode(path)
    assert errors == "" and frames > 0, "cut back to its last whole fragment"


@pytest.fixture
def stalled_file(tmp_path):
    """A path whose writes block once 64 KiB are written: a named pipe that
    the test holds open for reading and never reads. Yields the path and
    `release()`, which lets the writes go on, copying what
    comes into a file, and returns a function that waits for the writer to
    close the pipe and gives that file."""
    path = tmp_path / "stalled.mp4"
    os.mkfifo(path)
    reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    copy = tmp_path / "written.mp4"
    drainer = []

    def release():
        def drain():
            os.set_blocking(reader, True)
            with open(copy, "wb") as out:
                while chunk := os.read(reader, 1 << 20):
                    out.write(chunk)

        drainer.append(threading.Thread(target=drain, daemon=True))
        drainer[0].start()

        def written():
            drainer[0].join(HANG)
            assert not drainer[0].is_alive(), "the recording never closed its file"
            return copy

        return written

    yield path, release
    if not drainer:
        release()
    drainer[0].join(HANG)
    os.close(reader)


def test_a_stalled_disk_holds_neither_the_stream_nor_screenshots_nor_close(program, scenario, tmp_path, stalled_file):
    path, release = stalled_file
    screen = iphone_screen.start(program, env=scenario("startDelay=0.5 sizes=1170x2532"), max_queued=1000)
    recording = screen.record(path)
    # 1 MiB of samples: many times what the pipe takes before its writes block.
    samples = size = 0
    for message in screen:
        if message.is_sample:
            samples += 1
            size += len(message.payload)
            if size > 1 << 20:
                break
    for number in range(5):
        assert screen.screenshot(tmp_path / f"{number}.png", timeout=HANG) is True
    started = time.monotonic()
    assert screen.close(timeout=1) == 0
    assert time.monotonic() - started < 1 + HANG / 4, "close() kept its timeout"
    assert sum(recording.samples) + 30 < samples, "the recording's writes were held"
    with pytest.raises(TimeoutError):
        recording.stop(timeout=0.2)
    written = release()  # the disk comes back: the recording finishes its file
    result = recording.stop(timeout=HANG)
    assert result.files == [str(path)] and result.frames >= samples
    assert decode(written()) == ("", result.frames)


@pytest.fixture(scope="module")
def group_of_pictures(tmp_path_factory):
    """A size, a configuration, a key frame and 29 deltas of the simulated
    phone's full screen, as the program sends them."""
    from conftest import PROGRAM

    stream = tmp_path_factory.mktemp("gop") / "gop.bin"
    env = {**os.environ, "IPHONE_SCREEN_SIM_SCENARIO": "sizes=1170x2532 effort=fixed"}
    with iphone_screen.start(PROGRAM, env=env, max_queued=1000) as screen, open(stream, "wb") as file:
        samples = 0
        for message in screen:
            file.write((len(message.payload) + 1).to_bytes(4, "big") + bytes([message.type]) + message.payload)
            samples += message.is_sample
            if samples == 30:
                break
    return stream


# A stand-in for the program that sends the same group of pictures again and
# again, FLOOD bytes of samples in all, as fast as the parent reads, answers
# every screenshot request meanwhile, and tells when it has sent all.
FLOODER = """
import json, threading
FLOOD = 96 << 20
lock = threading.Lock()
def send(data):
    with lock:
        out.write(data); out.flush()
def answer():
    for line in sys.stdin.buffer:
        if line.startswith(b"png "):
            payload = json.dumps({"png": line[4:-1].decode(), "ok": True}).encode()
            send((len(payload) + 1).to_bytes(4, "big") + bytes([18]) + payload)
    os._exit(0)  # end of input: the program ends
threading.Thread(target=answer, daemon=True).start()
data = open(STREAM, "rb").read()
messages, at = [], 0
while at < len(data):
    length = int.from_bytes(data[at:at + 4], "big")
    messages.append(data[at:at + 4 + length]); at += 4 + length
send(b"".join(messages[:2]))  # size, configuration
samples = b"".join(messages[2:])
for _ in range(FLOOD // len(samples) + 1):
    send(samples)
open(DONE, "w").write("sent")
time.sleep(600)
"""


def test_past_its_backlog_a_stalled_recording_drops_to_key_frames_and_the_pipes_are_still_served(
    group_of_pictures, tmp_path, stalled_file
):
    path, release = stalled_file
    done = tmp_path / "sent"
    code = f"STREAM = {str(group_of_pictures)!r}\nDONE = {str(done)!r}\n" + FLOODER
    screen = fake(code, iterate=False)
    recording = screen.record(path)
    screen.request_key_frame()
    deadline = time.monotonic() + HANG * 2
    while not done.exists():  # read to the end: twice the backlog's bound and more, the disk taking nothing
        assert time.monotonic() < deadline, "the program was held back: its output was not read"
        time.sleep(0.05)
    assert screen.screenshot(tmp_path / "asked.png", timeout=HANG) is True
    assert recording.dropped > 0
    started = time.monotonic()
    assert screen.close(timeout=1) == 0
    assert time.monotonic() - started < 1 + HANG / 4, "close() kept its timeout"
    with pytest.raises(TimeoutError):
        recording.stop(timeout=0.2)
    written = release()
    result = recording.stop(timeout=HANG * 2)
    assert result.dropped == recording.dropped > 0 and result.frames > 0
    # What was written decodes: each drop went up to a key frame.
    assert decode(written()) == ("", result.frames)
