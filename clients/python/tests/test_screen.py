import threading
import time

import pytest

import iphone_screen

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def test_a_rotation_opens_a_second_session_with_its_size_record_and_a_key_frame_first(program, scenario):
    messages = []
    with iphone_screen.start(program, env=scenario("sizes=1170x2532,2532x1170@30")) as screen:
        turned = 0
        for message in screen:
            messages.append(message)
            if message.is_sample and message.session.index == 2:
                turned += 1
                if turned == 30:
                    break
    assert screen.returncode == 0 and screen.error is None

    sessions = list(dict.fromkeys(m.session for m in messages))
    assert [(s.index, s.width, s.height) for s in sessions] == [(1, 1170, 2532), (2, 2532, 1170)]
    for session in sessions:
        own = [m for m in messages if m.session is session]
        assert [m.name for m in own[:3]] == ["size", "configuration", "keyFrame"]
        record = own[1].payload
        assert session.configuration == record
        assert session.codec == "avc1." + record[1:4].hex()
        assert session.annex_b_header().startswith(b"\x00\x00\x00\x01\x67")
        assert all(m.is_sample for m in own[3:])
    times = [m.time for m in messages]
    assert times == sorted(times) and times[-1] > times[0]


def test_screenshots_before_the_first_frame_are_answered_in_order_before_the_first_size(program, scenario, tmp_path):
    paths = [tmp_path / "a.png", tmp_path / "missing" / "b.png", tmp_path / "c d.png"]
    answers = {}
    with iphone_screen.start(program, env=scenario("startDelay=2")) as screen:
        # screenshot() waits for its answer, so the three are asked from threads at once.
        askers = [threading.Thread(target=lambda p=p: answers.update({p: screen.screenshot(p, timeout=30)})) for p in paths]
        for asker in askers:
            asker.start()
            time.sleep(0.05)  # in this order
        names = []
        for message in screen:
            names.append(message.name)
            if message.name == "size":
                break
        for asker in askers:
            asker.join()
    assert [answers[p] for p in paths] == [True, False, True]
    assert names == ["png", "png", "png", "size"]
    for path in (paths[0], paths[2]):
        assert path.read_bytes()[:8] == PNG_SIGNATURE
    assert not paths[1].exists()


def test_a_screenshot_asked_before_a_first_frame_that_never_comes_fails_when_the_program_ends(program, scenario, tmp_path):
    screen = iphone_screen.start(program, env=scenario("startDelay=60"))
    outcome = {}

    def ask():
        try:
            outcome["answer"] = screen.screenshot(tmp_path / "never.png")
        except Exception as error:  # noqa: BLE001 - what it raises is the point
            outcome["error"] = error

    asker = threading.Thread(target=ask)
    asker.start()
    with pytest.raises(TimeoutError):
        screen.screenshot(tmp_path / "meanwhile.png", timeout=0.3)
    assert screen.close() == 0
    asker.join(10)
    error = outcome.get("error")
    assert isinstance(error, iphone_screen.ProgramEnded) and isinstance(error, iphone_screen.ScreenEnded)
    assert error.reason is None
    assert screen.error is None
    assert screen.exit_result == iphone_screen.ExitResult(0, None, None, None)
    with pytest.raises(iphone_screen.ProgramEnded):
        screen.screenshot(tmp_path / "late.png")


def test_screenshots_while_streaming_are_each_answered(program, scenario, tmp_path):
    with iphone_screen.start(program, env=scenario("sizes=390x844"), iterate=False) as screen:
        results = [screen.screenshot(tmp_path / ("no" if i % 3 == 2 else "") / f"{i}.png", timeout=30) for i in range(9)]
    assert results == [i % 3 != 2 for i in range(9)]


def test_a_path_with_a_line_feed_is_refused_before_it_reaches_the_program(program, scenario):
    with iphone_screen.start(program, env=scenario("frames=1")) as screen:
        with pytest.raises(ValueError):
            screen.screenshot("a\npng b")


ERROR_REPORTS = [
    pytest.param(["--frobnicate"], "", "failed", "Unknown argument --frobnicate", "unknown-argument", 0, id="unknown argument"),
    pytest.param(
        [], "status=denied", "camera",
        "macOS doesn't let Tarnwick use the camera, which an iPhone's screen counts as.", "camera-denied", 0,
        id="camera denied",
    ),
    pytest.param(
        [], "devices=", "no-iphone", "The iPhone's screen isn't offered: plug it in by cable and unlock it.", "not-offered", 0,
        id="no phone",
    ),
    pytest.param([], "inputError=%22{name}%22%20is%20busy", "failed", "'iPhone' is busy", "open-failed", 0, id="cannot open"),
    pytest.param(
        [], "refuseEncoder=1", "failed", "The H.264 encoder didn't start.", "encoder-failed", None, id="refused encoder"
    ),
    pytest.param([], "unplugAfter=120", "no-iphone", "The iPhone was unplugged.", "unplugged", 120, id="unplug"),
]


@pytest.mark.parametrize("args, words, kind, detail, reason, frames", ERROR_REPORTS)
def test_every_error_report_becomes_a_program_error_with_its_reason(
    program, scenario, tmp_path, args, words, kind, detail, reason, frames
):
    screen = iphone_screen.start(program, args=args, env=scenario(words))
    samples = 0
    with pytest.raises(iphone_screen.ProgramError) as raised:
        for message in screen:
            samples += message.is_sample
    error = raised.value
    assert (error.kind, error.detail, error.status, error.reason) == (kind, detail, 2, reason)
    assert isinstance(error, iphone_screen.ScreenEnded)
    assert screen.error is error
    assert screen.exit_result == iphone_screen.ExitResult(2, None, reason, error)
    if frames == 0:
        assert samples == 0
        # Asked after the end: the program's error again.
        with pytest.raises(iphone_screen.ProgramError):
            screen.screenshot(tmp_path / "x.png")
    elif frames:
        # The simulator drops late frames, and the program ends at the unplug
        # without waiting for the encoder, so fewer than 120 come; over 2 s, some do.
        assert 0 < samples <= frames
    assert screen.close() == 2


@pytest.mark.parametrize(
    "program_path, setup",
    [("missing", None), ("not-executable", lambda p: p.write_text("#!/bin/sh\n")), ("a-folder", lambda p: p.mkdir())],
)
def test_a_program_that_cannot_be_started_is_not_started(tmp_path, program_path, setup):
    path = tmp_path / program_path
    if setup:
        setup(path)
    with pytest.raises(iphone_screen.ProgramError) as raised:
        iphone_screen.start(path)
    error = raised.value
    assert (error.reason, error.kind, error.status) == ("not-started", None, None)
    assert isinstance(error.__cause__, OSError)


def test_a_closed_reader_leaving_the_block_mid_stream_ends_the_program_with_status_0(program, scenario, tmp_path):
    started = time.monotonic()
    with iphone_screen.start(program) as screen:
        for count, message in enumerate(screen):
            if count == 30:
                break
    assert screen.returncode == 0 and screen.error is None
    assert time.monotonic() - started < 30
    assert list(screen) == [], "iteration after the end ends at once"


def test_a_program_streaming_as_fast_as_it_can_ends_on_close_even_when_nothing_is_taken(program, scenario):
    screen = iphone_screen.start(program, env=scenario("pace=asap"))
    time.sleep(1.5)
    assert screen.close(timeout=20) == 0


@pytest.mark.parametrize(
    "script, status, signal, detail",
    [
        ('echo "not a report" >&2; exit 3', 3, None, "ended with status 3: not a report"),
        ("kill -KILL $$", None, 9, "was ended by SIGKILL"),
    ],
    ids=["status without a report", "signal"],
)
def test_an_end_the_program_does_not_explain_is_a_program_error_without_a_kind(script, status, signal, detail):
    screen = iphone_screen.start("/bin/sh", args=["-c", script])
    with pytest.raises(iphone_screen.ProgramError) as raised:
        list(screen)
    error = raised.value
    assert (error.kind, error.status, error.signal, error.detail, error.reason) == (None, status, signal, detail, "ended")


def test_close_kills_a_program_that_does_not_end_when_its_input_closes():
    screen = iphone_screen.start("/bin/sh", args=["-c", "exec sleep 30"])
    started = time.monotonic()
    assert screen.close(timeout=0.3) == -9
    assert screen.error is None
    assert time.monotonic() - started < 10


def test_a_screen_started_not_to_iterate_refuses_iterating_at_once(program, scenario):
    with iphone_screen.start(program, env=scenario("sizes=64x64"), iterate=False) as screen:
        with pytest.raises(TypeError):
            iter(screen)
        assert screen.pid > 0


def test_keep_messages_is_still_taken_for_iterate(program, scenario):
    with pytest.warns(DeprecationWarning):
        screen = iphone_screen.start(program, env=scenario("sizes=64x64"), keep_messages=False)
    with screen:
        with pytest.raises(TypeError):
            iter(screen)


def test_request_key_frame_writes_the_keyframe_line(tmp_path):
    heard = tmp_path / "stdin"
    with iphone_screen.start("/bin/sh", args=["-c", f"exec cat > '{heard}'"]) as screen:
        screen.request_key_frame()
    assert heard.read_bytes() == b"keyframe\n"
