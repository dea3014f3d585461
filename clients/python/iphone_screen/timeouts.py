"""Timeouts in seconds as a parent gives them, turned into what the
standard library's waits take: those raise OverflowError past
threading.TIMEOUT_MAX (a few hundred years), and a NaN would wait not at all
without saying why."""

from __future__ import annotations

import math
import threading
import time
from typing import Optional


def wait_limit(timeout: Optional[float]) -> Optional[float]:
    """None (no limit) for None, infinity and anything no wait can last;
    0 for a negative timeout; ValueError for NaN."""
    if timeout is None:
        return None
    if math.isnan(timeout):
        raise ValueError("a timeout is a number of seconds, not NaN")
    if timeout >= threading.TIMEOUT_MAX:
        return None
    return max(0.0, float(timeout))


def deadline_of(limit: Optional[float]) -> Optional[float]:
    """The time.monotonic() by which a wait of `limit` seconds (None: no
    limit) ends."""
    return None if limit is None else time.monotonic() + limit


def remaining(deadline: Optional[float]) -> Optional[float]:
    """What is left of a wait until `deadline` (None: no limit), never less
    than 0."""
    return None if deadline is None else max(0.0, deadline - time.monotonic())
