"""The rules a recording follows, as every recorder of the program follows
them: how its session files are named, how its samples are timed, and how
its backlog drops samples when the disk does not keep up."""

import os
import threading

import pytest

from iphone_screen import Message, MessageType, Session
from iphone_screen.protocol import RECORDING_BACKLOG_BYTES, RECORDING_SAMPLE_OVERHEAD_BYTES
from iphone_screen.recording_backlog import Ended, RecordingBacklog
from iphone_screen.sample_clock import SampleClock
from iphone_screen.session_files import session_path


@pytest.mark.parametrize(
    "path, second, third",
    [
        ("out.d/screen.mp4", "out.d/screen-2.mp4", "out.d/screen-3.mp4"),
        ("out.d/screen", "out.d/screen-2", "out.d/screen-3"),
        ("screen.mp4", "screen-2.mp4", "screen-3.mp4"),
        ("a.tar.gz", "a.tar-2.gz", "a.tar-3.gz"),
        (".hidden", ".hidden-2", ".hidden-3"),
        ("d/.hidden.mp4", "d/.hidden-2.mp4", "d/.hidden-3.mp4"),
        ("screen.", "screen-2.", "screen-3."),
        ("/abs/x.d/y", "/abs/x.d/y-2", "/abs/x.d/y-3"),
    ],
)
def test_each_later_session_gets_a_file_beside_the_first_named_from_its_last_component(path, second, third):
    assert [session_path(path, n) for n in (1, 2, 3)] == [path, second, third]
    assert os.path.dirname(session_path(path, 2)) == os.path.dirname(path)


@pytest.mark.parametrize(
    "arrivals, ticks",
    [
        ([10.0, 10.0 + 1 / 60, 10.0 + 2 / 60], [0, 1, 2]),  # on the phone's clock
        ([5.0, 5.0, 5.0, 5.001], [0, 1, 2, 3]),  # a burst after a stalled pipe: a tick apart
        ([0.0, 0.5, 0.5, 2.0], [0, 30, 31, 120]),  # gaps kept, a burst still a tick apart
        ([0.0, 0.0249, 0.0251], [0, 1, 2]),  # to the nearest tick, and after the one before
        ([1.0, 1.5, 1.0084], [0, 30, 31]),  # a clock that went back gives no earlier time
    ],
    ids=["steady", "burst", "gaps", "rounding", "backwards"],
)
def test_samples_are_timed_by_arrival_in_strictly_increasing_ticks(arrivals, ticks):
    clock = SampleClock()
    assert [clock.tick(arrival) for arrival in arrivals] == ticks


@pytest.mark.parametrize("end, lasting", [(3.5, 30), (3.0, 1), (2.0, 1)], ids=["until the end", "at once", "before it"])
def test_the_last_sample_lasts_until_the_file_ends_and_at_least_a_tick(end, lasting):
    clock = SampleClock()
    clock.tick(2.0)
    clock.tick(3.0)  # tick 60
    assert clock.lasting_until(end) == lasting


SESSION = Session(1, 64, 48)


def sample(kind, size=10):
    return Message(kind, bytes(size), 0.0, SESSION)


K, D = MessageType.KEY_FRAME, MessageType.DELTA_FRAME

# What a sample of 10 bytes costs the backlog: its bytes, and holding it.
TEN = 10 + RECORDING_SAMPLE_OVERHEAD_BYTES


def test_past_its_bound_the_backlog_drops_up_to_the_next_key_frame_and_asks_for_one_once():
    asked = []
    backlog = RecordingBacklog(lambda: asked.append(True), limit=10 * TEN)
    kinds = [K, D, D, D, D, D, D, D, D, D, D, D, D]  # 13 samples of 10 bytes: the 11th does not fit
    for kind in kinds:
        backlog.put(sample(kind))
    assert (backlog.waiting_bytes, backlog.dropped, asked) == (10 * TEN, 3, [True])
    taken = [backlog.take() for _ in range(5)]  # the disk takes some: room again
    backlog.put(sample(D))  # still dropped: a delta without its reference
    backlog.put(sample(K))
    backlog.put(sample(D))
    assert (backlog.waiting_bytes, backlog.dropped, len(asked)) == (7 * TEN, 4, 1)
    backlog.end(7.0)
    rest = []
    while not isinstance(item := backlog.take(), Ended):
        rest.append(item.type)
    assert [t.type for t in taken] + rest == [K, D, D, D, D, D, D, D, D, D, K, D]
    assert item == Ended(7.0)


def test_a_stalled_disk_costs_the_stream_one_asked_key_frame_until_the_backlog_drains_to_half():
    asked = []
    backlog = RecordingBacklog(lambda: asked.append(True), limit=10 * TEN)
    backlog.put(sample(K, 10 * TEN - RECORDING_SAMPLE_OVERHEAD_BYTES - 5))  # room left for no other
    for kind in [D, D, K, D, D, K, D, D]:  # nothing taken: the disk stalls
        backlog.put(sample(kind))
    assert (backlog.dropped, len(asked)) == (8, 1), "key frames that find no room are not asked for again"
    backlog.take()  # the disk took the big one
    backlog.put(sample(D))
    assert len(asked) == 2, "asked again once there is room"
    backlog.put(sample(K))
    assert (backlog.waiting_bytes, backlog.dropped) == (TEN, 9)


def test_putting_never_waits_and_taking_waits_for_a_sample_or_the_end():
    backlog = RecordingBacklog(lambda: None, limit=TEN)
    for _ in range(100000):  # never taken: the pipes' thread goes on
        backlog.put(sample(D, 100))
    got = []
    taker = threading.Thread(target=lambda: got.append(backlog.take()))
    taker.start()
    taker.join(0.05)
    assert taker.is_alive(), "nothing to take yet"
    backlog.put(sample(K, 5))
    taker.join(10)
    assert got[0].type == K
    backlog.fail()
    backlog.put(sample(K, 5))
    assert backlog.waiting_bytes == 0, "a failed recording takes nothing more"


@pytest.mark.parametrize("size", [0, 1, 1000])
def test_each_waiting_sample_counts_its_bytes_and_what_holding_it_costs(size):
    """A flood of tiny (or empty) samples onto a stalled disk is bounded as
    one of large samples is: holding a sample costs memory whatever its size."""
    backlog = RecordingBacklog(lambda: None)
    cost = size + RECORDING_SAMPLE_OVERHEAD_BYTES
    fit = RECORDING_BACKLOG_BYTES // cost
    backlog.put(sample(K, size))
    for _ in range(fit + 10):  # nothing taken: the disk stalls
        backlog.put(sample(D, size))
    assert (backlog.waiting_bytes, backlog.dropped) == (fit * cost, 11)
