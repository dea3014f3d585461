"""A program that misbehaves, and one whose pipes do: the library ends with an
error instead of hanging or buffering without limit, never blocks a caller
past the timeout it gave, and never pairs an answer with the wrong request.
The misbehaving programs are small Python scripts standing in for it."""

import math
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import iphone_screen
from conftest import fake

# Generous guards against a hang; what is checked is that the wait ends.
HANG = 20


def ask_in_background(screen, path, timeout=None):
    outcome = {}

    def ask():
        try:
            outcome["answer"] = screen.screenshot(path, timeout=timeout)
        except Exception as error:  # noqa: BLE001 - what it raises is the point
            outcome["error"] = error

    thread = threading.Thread(target=ask, daemon=True)
    thread.start()
    return thread, outcome


def waits_for_stdin(code: str) -> str:
    """`code`, run once the first command line has come: by then the test's
    screenshot request is pending."""
    return "sys.stdin.buffer.readline()\n" + code


NESTED = "(b'[' * 100000 + b']' * 100000)"  # deeper than the JSON parser recurses

BROKEN_STREAMS = [
    pytest.param(
        "frame(16, b'{\"width\":2,\"height\":4}'); out.write(bytes(4)); out.flush(); time.sleep(60)", "length of 0", id="length 0"
    ),
    pytest.param(
        "out.write(b'\\xff\\xff\\xff\\xff'); out.flush()\n"
        "chunk = bytes(1 << 20)\n"
        "for _ in range(4096): out.write(chunk); out.flush()\n"  # 4 GiB, unless it is stopped
        "time.sleep(60)",
        "length of 4294967295",
        id="length 0xFFFFFFFF",
    ),
]


@pytest.mark.parametrize("code, problem", BROKEN_STREAMS)
def test_a_broken_stream_kills_the_program_and_ends_everything_with_an_error(code, problem, tmp_path):
    started = time.monotonic()
    screen = fake(waits_for_stdin(code))
    asker, outcome = ask_in_background(screen, tmp_path / "pending.png")
    with pytest.raises(iphone_screen.ProgramError) as raised:
        for _ in screen:
            pass
    error = raised.value
    assert error.reason == "ended" and error.kind is None
    assert problem in error.detail
    assert error.signal == signal.SIGKILL, "the program is killed, not left running"
    asker.join(HANG)
    assert outcome.get("error") is error, "the pending screenshot fails with the same error"
    assert time.monotonic() - started < HANG
    assert screen.close() == -signal.SIGKILL


# Messages that cannot be read as what their type says are no broken stream:
# a size opens a session of unknown size (0 where a dimension is not a
# positive integer), and a png message that is no answer answers nobody.
ODD_MESSAGES = [
    pytest.param(16, b'{"width":"wide","height":4}', (0, 4), id="size not an integer"),
    pytest.param(16, b'{"width":2.5,"height":true}', (0, 0), id="size a fraction and a boolean"),
    pytest.param(16, NESTED, (0, 0), id="size nested deeply"),
    pytest.param(18, b'{"png":1}', None, id="png not an answer"),
    pytest.param(18, b'{"png":"pending.png","ok":"yes"}', None, id="png for the waiting path, not an answer"),
]


@pytest.mark.parametrize("kind, payload, size", ODD_MESSAGES)
def test_a_message_that_cannot_be_read_as_its_type_says_does_not_end_the_stream(kind, payload, size):
    payload_code = payload if isinstance(payload, str) else repr(payload)
    screen = fake(waits_for_stdin(
        f"frame({kind}, {payload_code})\n"
        "frame(18, b'{\"png\":\"pending.png\",\"ok\":true}')\n"
        "sys.stdin.buffer.read()\n"
    ))
    asker, outcome = ask_in_background(screen, "pending.png", timeout=HANG)
    odd = next(iter(screen))
    if kind == 16:
        assert (odd.name, odd.session.width, odd.session.height) == ("size", *size)
        assert screen.session is odd.session
    else:
        assert (odd.name, odd.png) == ("png", None)
    asker.join(HANG)
    assert outcome == {"answer": True}, "the answer after it goes to the request it names"
    assert screen.close() == 0
    assert screen.exit_result == iphone_screen.ExitResult(0, None, None, None)


REPORTS_AND_ENDS = [
    pytest.param(
        f"sys.stderr.buffer.write({NESTED} + b'\\n'); sys.exit(2)", None, "ended with status 2", id="report nested deeply"
    ),
    pytest.param(
        'sys.stderr.write(\'{"error":"failed"}\\n\'); sys.exit(2)', None, "ended with status 2", id="report without a detail"
    ),
    pytest.param("os.kill(os.getpid(), 35); time.sleep(60)", 35, "signal 35", id="real-time signal 35"),
    pytest.param("os.kill(os.getpid(), signal.SIGSEGV)", signal.SIGSEGV, "SIGSEGV", id="crash"),
    pytest.param("sys.exit(7)", None, "ended with status 7", id="a status the protocol does not give"),
]


@pytest.mark.parametrize("code, signal_number, detail", REPORTS_AND_ENDS)
def test_an_end_the_library_cannot_read_is_an_ended_error_delivered_everywhere(code, signal_number, detail, tmp_path):
    screen = fake(waits_for_stdin("import signal\n" + code))
    asker, outcome = ask_in_background(screen, tmp_path / "pending.png")
    with pytest.raises(iphone_screen.ProgramError) as raised:
        list(screen)
    error = raised.value
    assert (error.reason, error.kind, error.signal) == ("ended", None, signal_number)
    assert detail in error.detail
    asker.join(HANG)
    assert outcome.get("error") is error, "failed at once, not left to time out"
    assert screen.exit_result == iphone_screen.ExitResult(error.status, signal_number, "ended", error)


# A program that answers out of turn: the paths it reads, one a line, and
# the answers it gives once it has read them all. Each request gets the
# answer that names its path; one the program passed over fails, and an
# answer for a path nobody asked for is nobody's.
OUT_OF_TURN = [
    pytest.param(
        ["wanted.png"],
        [("other.png", True), ("wanted.png", False)],
        {"wanted.png": False},
        id="an answer for another path",
    ),
    pytest.param(
        ["skipped.png", "later.png"],
        [("later.png", True)],
        {"skipped.png": RuntimeError, "later.png": True},
        id="a request passed over",
    ),
    pytest.param(
        ["same.png", "same.png"],
        [("same.png", False), ("same.png", True)],
        {"same.png": [False, True]},
        id="one path asked twice",
    ),
]


@pytest.mark.parametrize("paths, answers, outcomes", OUT_OF_TURN)
def test_each_answer_goes_to_the_request_for_its_path(paths, answers, outcomes):
    code = (
        "import json\n"
        "for index in range(%d):\n"
        "    sys.stdin.buffer.readline()\n"
        "    frame(16, json.dumps({'width': 2, 'height': index + 2}).encode())  # read\n"
        "for path, ok in %r:\n"
        "    frame(18, json.dumps({'png': path, 'ok': ok}).encode())\n"
        "sys.stdin.buffer.read()\n"
    ) % (len(paths), answers)
    screen = fake(code)
    messages = iter(screen)
    askers = []
    for path in paths:  # one at a time, in this order
        askers.append((path, *ask_in_background(screen, path, timeout=HANG)))
        assert next(messages).name == "size"
    results = {}
    for path, asker, outcome in askers:
        asker.join(HANG)
        result = type(outcome["error"]) if "error" in outcome else outcome.get("answer")
        results.setdefault(path, []).append(result)
    assert {path: got if len(got) > 1 else got[0] for path, got in results.items()} == outcomes
    assert screen.close() == 0


def resident_mib() -> int:
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:")) >> 10


# What is never dropped (sizes, answers nobody asked for), flooded while the
# parent takes nothing: its memory stays bounded, the program is held back by
# its pipe, and the parent still gets every one, in order.
FLOODS = [
    pytest.param(128, 1, "{'png': str(i) + 'x' * (1 << 20), 'ok': True}", 18, id="answers nobody asked for, 1 MiB each"),
    pytest.param(200000, 1000, "{'width': i, 'height': 1}", 16, id="sizes"),
]


@pytest.mark.parametrize("count, batch, payload, kind", FLOODS)
def test_a_flood_of_what_is_never_dropped_holds_the_program_back_instead_of_filling_memory(count, batch, payload, kind, tmp_path):
    # The stand-in tells when it has written all, or when its output has not
    # been read for a second: it is held back.
    done = tmp_path / "done"
    code = (
        "import json, threading\n"
        f"def tell(what): open({str(done)!r}, 'w').write(what)\n"
        "written = [0]\n"
        "def watch():\n"
        "    seen = -1\n"
        "    while seen != written[0]:\n"
        "        seen = written[0]\n"
        "        time.sleep(1)\n"
        "    tell('held')\n"
        "threading.Thread(target=watch, daemon=True).start()\n"
        "batch = []\n"
        f"for i in range(1, {count} + 1):\n"
        f"    payload = json.dumps({payload}).encode()\n"
        f"    batch.append((len(payload) + 1).to_bytes(4, 'big') + bytes([{kind}]) + payload)\n"
        f"    if len(batch) == {batch} or i == {count}:\n"
        "        out.write(b''.join(batch)); out.flush(); batch = []; written[0] += 1\n"
        "frame(16, b'{\"width\":1,\"height\":7}')  # the end of the flood\n"
        "tell('all')\n"
        "sys.stdin.buffer.read()\n"
    )
    before = resident_mib()
    screen = fake(code)
    grown = 0
    deadline = time.monotonic() + HANG * 3
    while not done.exists() and time.monotonic() < deadline:
        grown = max(grown, resident_mib() - before)
        time.sleep(0.02)
    grown = max(grown, resident_mib() - before)
    assert grown < 64, f"the parent grew by {grown} MiB"
    assert done.read_text() == "held", "the program held back by its pipe"
    numbers = []
    for message in screen:
        if message.name == "size" and message.session.height == 7:
            break
        numbers.append(int(message.png["png"][:8].rstrip("x")) if kind == 18 else message.session.width)
    assert numbers == list(range(1, count + 1)), "every one, in order"
    assert screen.close() == 0


def test_close_does_not_wait_for_a_grandchild_that_holds_the_output_pipe():
    # The grandchild inherits standard output and error and outlives the program.
    screen = iphone_screen.start("/bin/sh", args=["-c", "sleep 60 & read line; exit 0"])
    started = time.monotonic()
    assert screen.close(timeout=HANG) == 0
    assert time.monotonic() - started < HANG / 2
    assert list(screen) == []
    assert screen.exit_result == iphone_screen.ExitResult(0, None, None, None)


def test_a_program_that_stops_reading_its_input_never_holds_a_caller_past_its_timeout(tmp_path):
    screen = fake("time.sleep(60)")  # never reads a command
    # 1 MiB paths fill the pipe and the library's 16 MiB of unwritten
    # commands within a few dozen requests: each one until then is held and
    # times out, and the ones after it are refused at once, nothing sent.
    long_path = str(tmp_path / ("x" * 200) / "/".join(["y" * 200] * 5000))[: (1 << 20) - 4]
    outcomes = []
    for _ in range(40):
        asked = time.monotonic()
        try:
            screen.screenshot(long_path, timeout=0.2)
        except (TimeoutError, BlockingIOError) as error:
            outcomes.append(type(error))
        assert time.monotonic() - asked < 0.2 + HANG / 4
    held = outcomes.index(BlockingIOError)
    assert 15 <= held <= 17 and outcomes[:held] == [TimeoutError] * held, outcomes
    assert set(outcomes[held:]) == {BlockingIOError}
    with pytest.raises(TimeoutError):  # a short one still has room
        screen.screenshot(tmp_path / "short.png", timeout=0)
    screen.request_key_frame()  # left out, never waited for
    started = time.monotonic()
    assert screen.close(timeout=0.5) == -signal.SIGKILL
    assert time.monotonic() - started < 0.5 + HANG / 2
    assert screen.error is None, "killed by close: not an error of the program"


def test_requests_past_the_bound_on_unanswered_ones_are_refused_until_answers_come(tmp_path):
    # A program that reads as many requests as the bound and answers none
    # until the test says so; then it answers them all, and one more.
    bound = iphone_screen.protocol.WAITING_SCREENSHOTS
    go = tmp_path / "go"
    code = (
        "import json\n"
        f"paths = [sys.stdin.buffer.readline()[4:-1].decode() for _ in range({bound})]\n"
        f"while not os.path.exists({str(go)!r}): time.sleep(0.01)\n"
        "for path in paths: frame(18, json.dumps({'png': path, 'ok': False}).encode())\n"
        "frame(18, json.dumps({'png': sys.stdin.buffer.readline()[4:-1].decode(), 'ok': True}).encode())\n"
        "sys.stdin.buffer.read()\n"
    )
    screen = fake(code, iterate=False)
    for number in range(bound):  # each keeps its place once it timed out
        with pytest.raises(TimeoutError):
            screen.screenshot(f"{number}.png", timeout=0)
    with pytest.raises(BlockingIOError):
        screen.screenshot("one too many.png", timeout=HANG)
    go.touch()
    deadline = time.monotonic() + HANG
    while True:  # until the program has answered the ones it holds
        try:
            assert screen.screenshot("after.png", timeout=HANG) is True
            break
        except BlockingIOError:
            assert time.monotonic() < deadline, "the answers never made room"
            time.sleep(0.05)
    assert screen.close() == 0


@pytest.mark.parametrize("timeout", [math.inf, 1e300, threading.TIMEOUT_MAX * 2], ids=["infinity", "1e300", "beyond TIMEOUT_MAX"])
def test_a_timeout_longer_than_any_wait_waits_without_a_limit(program, scenario, tmp_path, timeout):
    with iphone_screen.start(program, env=scenario("sizes=64x64"), iterate=False) as screen:
        assert screen.screenshot(tmp_path / "a.png", timeout=timeout) is True
        with pytest.raises(subprocess.TimeoutExpired):
            screen.wait(0)
        assert screen.close(timeout=timeout) == 0
        assert screen.wait(timeout) == 0


def test_a_timeout_that_is_not_a_number_is_refused_before_anything_is_sent(program, scenario, tmp_path):
    with iphone_screen.start(program, env=scenario("sizes=64x64"), iterate=False) as screen:
        with pytest.raises(ValueError):
            screen.screenshot(tmp_path / "nan.png", timeout=math.nan)
        with pytest.raises(ValueError):
            screen.close(timeout=math.nan)
        with pytest.raises(ValueError):
            screen.wait(math.nan)
        # Nothing was asked or closed: the next request is answered as its own.
        assert screen.screenshot(tmp_path / "missing" / "b.png", timeout=HANG) is False
    assert not (tmp_path / "nan.png").exists()
    assert screen.exit_result == iphone_screen.ExitResult(0, None, None, None)


def test_a_screenshot_that_timed_out_keeps_its_place_and_its_late_answer_is_skipped(program, scenario, tmp_path):
    # Requests made before the first frame are answered when it comes.
    with iphone_screen.start(program, env=scenario("startDelay=1.5 sizes=64x64"), iterate=False) as screen:
        with pytest.raises(TimeoutError):
            screen.screenshot(tmp_path / "saved.png", timeout=0.05)
        # Its answer (True) comes first, and must not be taken for this one's (False).
        assert screen.screenshot(tmp_path / "missing" / "never.png", timeout=HANG) is False
        assert screen.screenshot(tmp_path / "after.png", timeout=HANG) is True
    assert (tmp_path / "saved.png").exists()


@pytest.mark.parametrize(
    "path",
    [pytest.param("a.png\r", id="final CR"), pytest.param("x" * ((1 << 20) - 3), id="1 MiB + 1 line")],
)
def test_a_path_that_would_shift_the_answers_is_refused_and_later_ones_pair(program, scenario, tmp_path, path):
    with iphone_screen.start(program, env=scenario("sizes=64x64"), iterate=False, cwd=tmp_path) as screen:
        with pytest.raises(ValueError):
            screen.screenshot(path, timeout=HANG)
        assert screen.screenshot(tmp_path / "missing" / "b.png", timeout=HANG) is False
        assert screen.screenshot(tmp_path / "c.png", timeout=HANG) is True


def test_a_path_of_exactly_the_longest_line_is_run_and_answered(program, scenario, tmp_path):
    with iphone_screen.start(program, env=scenario("sizes=64x64"), iterate=False) as screen:
        # Too long a name for any file system: answered False, but answered.
        assert screen.screenshot("x" * ((1 << 20) - 4), timeout=HANG) is False
        assert screen.screenshot(tmp_path / "next.png", timeout=HANG) is True


def test_closed_screens_leave_no_file_descriptors_behind(program, scenario):
    def descriptors():
        return len(os.listdir("/proc/self/fd"))

    with iphone_screen.start(program, env=scenario("frames=1")) as screen:  # threads and modules warmed up
        pass
    before = descriptors()
    screens = []  # still referenced: nothing is left to the garbage collector
    for _ in range(30):
        with iphone_screen.start(program, env=scenario("frames=1")) as screen:
            next(iter(screen))
        screens.append(screen)
    assert descriptors() == before


def test_closing_a_screen_leaves_nothing_for_the_garbage_collector_to_warn_about(program, tmp_path):
    script = tmp_path / "parent.py"
    script.write_text(
        "import gc, sys\n"
        "import iphone_screen\n"
        "for _ in range(5):\n"
        "    with iphone_screen.start(sys.argv[1]) as screen:\n"
        "        next(iter(screen))\n"
        "del screen\n"
        "gc.collect()\n"
    )
    env = {**os.environ, "PYTHONPATH": str(iphone_screen.__path__[0] + "/..")}
    run = subprocess.run(
        [sys.executable, "-X", "dev", "-W", "error::ResourceWarning", str(script), program],
        env=env, capture_output=True, text=True, timeout=120,
    )
    assert (run.returncode, run.stderr) == (0, "")
