"""The messages waiting for the parent's iterator. Standard output is read
eagerly (a parent that waits for a screenshot's answer before it iterates must
still get it), so what waits is bounded instead: at most `max_queued` samples.
A parent slower than the stream gets the newest frames, never old ones, as a
sequence a decoder takes (a key frame and the deltas after it); every other
message waits in order.

What is never dropped is bounded another way. Answers to the parent's own
requests come as often as it asks; sizes, records and answers nobody asked
for come as often as the program sends them, and a broken program can send
them without end. While more than MAX_UNASKED of those (or
MAX_UNASKED_BYTES of their payloads) wait, `on_full` is called, and the
screen stops reading the program's output, which holds the program back by
its pipe; `on_room` is called once half of them have been taken. Both are
called with the inbox's lock held, so that they come in the order of the
changes they tell (they must not wait)."""

from __future__ import annotations

import collections
import threading
from typing import Callable, Optional

from .messages import Message
from .protocol import HELD_MESSAGE_BYTES, HELD_MESSAGES

MAX_UNASKED = HELD_MESSAGES
MAX_UNASKED_BYTES = HELD_MESSAGE_BYTES


def _nothing() -> None:
    pass


class Inbox:
    def __init__(
        self,
        max_queued: int,
        ask_key_frame: Callable[[], None],
        on_full: Callable[[], None] = _nothing,
        on_room: Callable[[], None] = _nothing,
        limits: tuple[int, int] = (MAX_UNASKED, MAX_UNASKED_BYTES),
    ) -> None:
        if type(max_queued) is not int or max_queued < 1:
            raise ValueError(f"max_queued is a number of samples, at least 1, not {max_queued!r}")
        self._max_queued = max_queued
        self._ask_key_frame = ask_key_frame
        self._on_full = on_full
        self._on_room = on_room
        self._limits = limits
        self._changed = threading.Condition()
        # Each waiting message, and whether it counts among the unasked ones.
        self._messages: collections.deque[tuple[Message, bool]] = collections.deque()
        self._unasked = 0
        self._unasked_bytes = 0
        self._full = False
        self._samples = 0  # of the messages waiting
        self._dropping = False  # until the next key frame, which a decoder can start from
        # A key frame is asked for when dropping starts, once: not again until
        # one has come. A parent that took no sample since the last ask is not
        # iterating (it records, or waits) and would see that key frame dropped
        # in turn, each asked-for key frame costing the stream as much as many
        # deltas; it is asked for again when the parent comes for a sample.
        self._asked = False
        self._taken_since_ask = True
        self._ended = False
        self._closed = False
        self.dropped = 0

    def put(self, message: Message, asked: bool = False) -> None:
        """`asked`: the message answers one of the parent's own requests."""
        ask = False
        with self._changed:
            if self._closed:
                return
            if message.is_sample and not message.is_key and (self._dropping or self._samples >= self._max_queued):
                if not self._dropping:
                    self._drop_waiting_samples()
                    self._dropping = True
                    ask = self._taken_since_ask and self._should_ask()
                self.dropped += 1
            else:
                if message.is_sample:
                    if self._samples >= self._max_queued:  # a key frame: what waits is older and not needed
                        self._drop_waiting_samples()
                    if message.is_key:
                        self._asked = False
                    self._dropping = False
                    self._samples += 1
                unasked = not message.is_sample and not asked
                self._messages.append((message, unasked))
                if unasked:
                    self._unasked += 1
                    self._unasked_bytes += len(message.payload)
                    count, size = self._limits
                    if not self._full and (self._unasked > count or self._unasked_bytes > size):
                        self._full = True
                        self._on_full()
                self._changed.notify()
        if ask:
            self._ask_key_frame()

    def _should_ask(self) -> bool:
        if self._asked:
            return False
        self._asked = True
        self._taken_since_ask = False
        return True

    def _drop_waiting_samples(self) -> None:
        kept = collections.deque(entry for entry in self._messages if not entry[0].is_sample)
        self.dropped += len(self._messages) - len(kept)
        self._messages = kept
        self._samples = 0

    def take(self) -> Optional[Message]:
        """The next message, waiting for it; None once the program has ended
        (or the screen was closed) and nothing waits."""
        with self._changed:
            ask = self._dropping and self._should_ask()
        if ask:
            self._ask_key_frame()
        with self._changed:
            while not self._messages and not self._ended:
                self._changed.wait()
            if not self._messages:
                return None
            message, unasked = self._messages.popleft()
            if message.is_sample:
                self._samples -= 1
                self._taken_since_ask = True
            if unasked:
                self._unasked -= 1
                self._unasked_bytes -= len(message.payload)
                count, size = self._limits
                if self._full and self._unasked <= count // 2 and self._unasked_bytes <= size // 2:
                    self._full = False
                    self._on_room()
            return message

    def end(self) -> None:
        with self._changed:
            self._ended = True
            self._changed.notify_all()

    def close(self) -> None:
        """Drops what waits and everything after it."""
        with self._changed:
            self._closed = True
            self._messages.clear()
            self._samples = 0
            self._unasked = self._unasked_bytes = 0
            if self._full:
                self._full = False
                self._on_room()
            self._changed.notify_all()

    @property
    def waiting(self) -> int:
        with self._changed:
            return len(self._messages)
