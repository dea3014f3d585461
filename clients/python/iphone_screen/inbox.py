"""The messages waiting for the parent's iterator. Standard output is read
eagerly (a parent that waits for a screenshot's answer before it iterates must
still get it), so what waits is bounded instead: at most `max_queued` samples.
A parent slower than the stream gets the newest frames, never old ones, as a
sequence a decoder takes (a key frame and the deltas after it); every other
message waits in order."""

from __future__ import annotations

import collections
import threading
from typing import Callable, Optional

from .messages import Message


class Inbox:
    def __init__(self, max_queued: int, ask_key_frame: Callable[[], None]) -> None:
        if type(max_queued) is not int or max_queued < 1:
            raise ValueError(f"max_queued is a number of samples, at least 1, not {max_queued!r}")
        self._max_queued = max_queued
        self._ask_key_frame = ask_key_frame
        self._changed = threading.Condition()
        self._messages: collections.deque[Message] = collections.deque()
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

    def put(self, message: Message) -> None:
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
                self._messages.append(message)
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
        kept = collections.deque(m for m in self._messages if not m.is_sample)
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
            message = self._messages.popleft()
            if message.is_sample:
                self._samples -= 1
                self._taken_since_ask = True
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
            self._changed.notify_all()

    @property
    def waiting(self) -> int:
        with self._changed:
            return len(self._messages)
