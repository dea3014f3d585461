"""How a recording times its samples, the rule every recorder of the program
follows (protocol/protocol.json, "recording"): by arrival, in ticks of the
phone's screen refresh (RECORDING_TIMESCALE a second), strictly increasing."""

from __future__ import annotations

from typing import Optional

from .protocol import RECORDING_TIMESCALE

TICKS_PER_SECOND = RECORDING_TIMESCALE


class SampleClock:
    """The times of one file's samples. A sample's time is the time since the
    file's first sample, in ticks rounded to the nearest, and at least one
    tick after the sample before it: samples read in a burst (after the pipe
    stalled) are a tick apart, so that no two share a time and a player keeps
    their order."""

    def __init__(self) -> None:
        self._first: Optional[float] = None
        self._last = -1

    def tick(self, arrival: float) -> int:
        """The time of the next sample, which arrived at `arrival` (seconds of
        time.monotonic())."""
        if self._first is None:
            self._first = arrival
        self._last = max(self._last + 1, round((arrival - self._first) * TICKS_PER_SECOND))
        return self._last

    def lasting_until(self, end: float) -> int:
        """How long the latest sample lasts when the file ends at `end`: until
        then, and at least one tick."""
        if self._first is None:
            return 1
        return max(1, round((end - self._first) * TICKS_PER_SECOND) - self._last)
