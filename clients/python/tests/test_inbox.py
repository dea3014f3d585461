"""The bound on samples waiting for the iterator, without a program: a slow
parent gets the newest samples from a key frame on, never a delta whose
reference was dropped, and every other message in order."""

import threading

import pytest

from iphone_screen import Message, MessageType
from iphone_screen.inbox import Inbox

K, D = MessageType.KEY_FRAME, MessageType.DELTA_FRAME


class Parent:
    def __init__(self, max_queued=2):
        self.asked = 0
        self.asking = threading.Event()
        self.inbox = Inbox(max_queued, self.ask)
        self.count = 0

    def ask(self):
        self.asked += 1
        self.asking.set()

    def send(self, *kinds):
        for kind in kinds:
            self.count += 1
            self.inbox.put(Message(kind, str(self.count).encode(), float(self.count), None))

    def take(self, n):
        return [(m.type.name, int(m.payload)) for m in (self.inbox.take() for _ in range(n))]

    def take_all(self):
        self.inbox.end()
        got = []
        while (m := self.inbox.take()) is not None:
            got.append((m.type.name, int(m.payload)))
        return got


def test_a_third_sample_waiting_drops_those_before_it_and_deltas_until_the_next_key_frame():
    parent = Parent()
    parent.send(K, D, MessageType.SIZE, D, D, MessageType.PNG, K, D)
    # 1 and 2 waited, 4 made a third: all three go; so does 5, a delta without
    # its reference. The key frame 7 starts again. Size and png stay in order.
    assert parent.take_all() == [("SIZE", 3), ("PNG", 6), ("KEY_FRAME", 7), ("DELTA_FRAME", 8)]
    assert parent.inbox.dropped == 4
    assert parent.asked == 1, "one key frame asked for while dropping"


def test_a_key_frame_arriving_at_the_bound_is_kept_and_what_waited_goes():
    parent = Parent()
    parent.send(K, D, K, D)
    assert parent.take_all() == [("KEY_FRAME", 3), ("DELTA_FRAME", 4)]
    assert (parent.inbox.dropped, parent.asked) == (2, 0)


def test_a_parent_that_keeps_up_gets_every_sample():
    parent = Parent()
    got = []
    for kinds in [(K,), (D, D), (D,), (D, D), (K, D)]:
        parent.send(*kinds)
        got += parent.take(len(kinds))
    assert [n for _, n in got] == list(range(1, 9))
    assert (parent.inbox.dropped, parent.asked) == (0, 0)


def test_a_key_frame_is_asked_for_again_once_the_parent_took_a_sample():
    parent = Parent(max_queued=1)
    parent.send(K, D)  # 2 drops 1: asked
    parent.send(K, D)  # the key frame came, but 4 drops it untaken: nobody iterates, so not asked again
    assert parent.asked == 1
    parent.send(K)
    assert parent.take(1) == [("KEY_FRAME", 5)]
    parent.send(D, D)  # 7 drops 6; the parent took a sample since: asked
    assert parent.asked == 2
    assert parent.inbox.dropped == 6


def test_a_parent_that_comes_for_a_sample_while_deltas_are_dropped_asks_for_a_key_frame():
    parent = Parent(max_queued=1)
    parent.send(K, D)  # asked
    parent.send(K, D)  # the key frame dropped untaken: not asked again
    assert parent.asked == 1
    parent.asking.clear()
    taken = []
    taker = threading.Thread(target=lambda: taken.extend(parent.take(1)), daemon=True)
    taker.start()  # nothing to take: it asks, then waits
    assert parent.asking.wait(30)
    parent.send(K)
    taker.join(30)
    assert (parent.asked, taken) == (2, [("KEY_FRAME", 5)])


def test_a_key_frame_asked_for_is_not_asked_again_until_one_came():
    parent = Parent(max_queued=1)
    parent.send(K, D, D, D)
    parent.take_all()
    assert parent.asked == 1


@pytest.mark.parametrize("bound", [0, -1, 1.5, None, True])
def test_the_bound_is_a_whole_number_of_samples(bound):
    with pytest.raises(ValueError):
        Inbox(bound, lambda: None)


def test_closing_drops_what_waits_and_what_comes_after():
    parent = Parent()
    parent.send(MessageType.SIZE, K)
    parent.inbox.close()
    parent.send(D, MessageType.PNG)
    assert parent.take_all() == []


def test_past_its_limit_of_messages_nobody_asked_for_it_is_full_and_has_room_again_at_half():
    events = []
    inbox = Inbox(1, lambda: None, lambda: events.append("full"), lambda: events.append("room"), limits=(4, 1000))

    def put(kind, size=1, asked=False):
        inbox.put(Message(kind, bytes(size), 0.0, None), asked)

    for _ in range(4):
        put(MessageType.SIZE)
    for _ in range(10):
        put(MessageType.PNG, asked=True)  # answers to the parent's requests: not counted
    assert events == []
    put(MessageType.CONFIGURATION)
    assert events == ["full"], "the fifth"
    put(MessageType.SIZE)
    assert events == ["full"], "once"
    for _ in range(3):
        inbox.take()
    assert events == ["full"], "three of the limit of four still wait"
    inbox.take()
    assert events == ["full", "room"], "two, half the limit"
    for _ in range(12):
        inbox.take()
    put(MessageType.PNG, 1001)
    assert events == ["full", "room", "full"], "bytes count too"
    inbox.close()
    assert events == ["full", "room", "full", "room"], "what was dropped leaves room"
