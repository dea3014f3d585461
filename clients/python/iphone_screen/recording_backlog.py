"""The samples a recording has taken and not yet written: handed over by the
thread that serves the program's pipes, which never waits here, to the
recording's own thread, which waits for them and writes them.

The backlog is bounded (RECORDING_BACKLOG_BYTES of samples, each counting its
bytes and RECORDING_SAMPLE_OVERHEAD_BYTES, what holding it costs whatever its
size), the rule every
recorder of the program follows: a disk that is slow, or stalled for
minutes, would otherwise hold the stream, the screenshots and close() (if
the pipes' thread waited) or the parent's memory (if nothing did). Past the
bound a sample is dropped, and so is every sample after it up to the next
key frame, which is asked for, so that what is written always decodes: a
key frame and the deltas after it."""

from __future__ import annotations

import collections
import threading
from dataclasses import dataclass
from typing import Callable, Union

from .messages import Message
from .protocol import RECORDING_BACKLOG_BYTES, RECORDING_SAMPLE_OVERHEAD_BYTES


def cost(sample: Message) -> int:
    """What a waiting sample counts against the bound."""
    return len(sample.payload) + RECORDING_SAMPLE_OVERHEAD_BYTES


@dataclass(frozen=True)
class Ended:
    """The recording has ended: no sample comes after this one."""

    at: float  # time.monotonic() when it ended: how long the last sample lasts


class RecordingBacklog:
    def __init__(self, ask_key_frame: Callable[[], None], limit: int = RECORDING_BACKLOG_BYTES) -> None:
        self._ask_key_frame = ask_key_frame
        self._limit = limit
        self._changed = threading.Condition()
        self._samples: collections.deque[Message] = collections.deque()
        self._bytes = 0
        self._end: Union[Ended, None] = None
        self._failed = False
        self._dropping = False  # until the next key frame that fits
        # A key frame is asked for once when dropping starts, and again (once
        # it came and found no room) only when the backlog has drained to
        # half: on a stalled disk, each key frame asked for would be dropped
        # in turn and cost the stream as much as many deltas.
        self._asked = False
        self.dropped = 0

    def put(self, sample: Message) -> None:
        """On the pipes' thread: takes `sample`, or drops it. Never waits."""
        ask = False
        with self._changed:
            if self._end is not None or self._failed:
                return
            size = cost(sample)
            if self._bytes + size > self._limit or (self._dropping and not sample.is_key):
                if sample.is_key:
                    self._asked = False  # the key frame asked for came, and found no room
                if not self._asked and (not self._dropping or self._bytes <= self._limit // 2):
                    self._asked = ask = True
                self._dropping = True
                self.dropped += 1
            else:
                if sample.is_key:
                    self._asked = False
                self._dropping = False
                self._samples.append(sample)
                self._bytes += size
                self._changed.notify()
        if ask:
            self._ask_key_frame()  # outside the lock: it queues a command, which wakes the pipes' thread

    def end(self, at: float) -> None:
        """No more samples: the recording stopped at `at`. What waits is still
        written."""
        with self._changed:
            if self._end is None:
                self._end = Ended(at)
                self._changed.notify_all()

    def fail(self) -> None:
        """The recording has failed: what waits is dropped, and nothing more is
        taken."""
        with self._changed:
            self._failed = True
            self._samples.clear()
            self._bytes = 0
            self._changed.notify_all()

    def take(self) -> Union[Message, Ended]:
        """On the recording's thread: the next sample, waiting for it, or the
        end once every sample before it was taken."""
        with self._changed:
            while not self._samples and self._end is None:
                self._changed.wait()
            if self._samples:
                sample = self._samples.popleft()
                self._bytes -= cost(sample)
                return sample
            assert self._end is not None
            return self._end

    @property
    def waiting_bytes(self) -> int:
        with self._changed:
            return self._bytes
