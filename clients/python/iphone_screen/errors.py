"""How a screen ends: one base exception for every ending, a reason a parent
can test without reading the English, and the exit result."""

from __future__ import annotations

import signal as signals
from dataclasses import dataclass
from typing import Literal, Optional

Reason = Literal[
    "unknown-argument",  # kind "failed", detail "Unknown argument ..."
    "camera-denied",  # kind "camera"
    "not-offered",  # kind "no-iphone": no screen to take
    "open-failed",  # kind "failed": the device could not be opened
    "encoder-failed",  # kind "failed": the H.264 encoder did not start
    "unplugged",  # kind "no-iphone": the phone went away while streaming
    "not-started",  # the program could not be started at all
    "ended",  # a signal, a crash, a status the protocol does not give, a broken stream
]

UNPLUGGED = "The iPhone was unplugged."
ENCODER_FAILED = "The H.264 encoder didn't start."
UNKNOWN_ARGUMENT = "Unknown argument "


def reason_of_report(kind: str, detail: str) -> Reason:
    """The reason behind the program's report {"error":KIND,"detail":DETAIL}."""
    if kind == "failed":
        if detail.startswith(UNKNOWN_ARGUMENT):
            return "unknown-argument"
        return "encoder-failed" if detail == ENCODER_FAILED else "open-failed"
    if kind == "camera":
        return "camera-denied"
    if kind == "no-iphone":
        return "unplugged" if detail == UNPLUGGED else "not-offered"
    return "ended"  # a kind this library does not know


def signal_name(number: int) -> str:
    try:
        return signals.Signals(number).name
    except ValueError:  # real-time signals beyond SIGRTMIN have no name of their own
        return f"signal {number}"


class ScreenEnded(Exception):
    """The screen has ended. `reason` is None for a clean end (ProgramEnded),
    one of Reason otherwise (ProgramError)."""

    reason: Optional[Reason]

    def __init__(
        self,
        message: str,
        reason: Optional[Reason],
        kind: Optional[str] = None,
        detail: str = "",
        status: Optional[int] = None,
        signal: Optional[int] = None,
    ) -> None:
        super().__init__(message)
        self.reason = reason
        self.kind = kind
        self.detail = detail
        self.status = status
        self.signal = signal


class ProgramError(ScreenEnded):
    """The program's error report ({"error":KIND,"detail":DETAIL}, then status
    2), or an end it did not explain (a crash, a signal, a broken stream, a
    program that would not start), with `kind` None then."""

    reason: Reason

    def __init__(
        self,
        kind: Optional[str],
        detail: str,
        status: Optional[int],
        signal: Optional[int] = None,
        reason: Optional[Reason] = None,
    ) -> None:
        if reason is None:
            reason = reason_of_report(kind, detail) if kind is not None else "ended"
        message = f"iphone-screen: {kind}: {detail}" if kind else f"iphone-screen: {detail}"
        super().__init__(message, reason, kind, detail, status, signal)


class ProgramEnded(ScreenEnded):
    """The program ended cleanly (status 0) before answering a screenshot."""

    reason: None

    def __init__(self, message: str, status: Optional[int] = None, signal: Optional[int] = None) -> None:
        super().__init__(message, None, None, message, status, signal)


@dataclass(frozen=True)
class ExitResult:
    """How the program ended: `status` is its exit status (None when a signal
    ended it), `reason` None for a clean end, and `error` the ProgramError
    otherwise."""

    status: Optional[int]
    signal: Optional[int]
    reason: Optional[Reason]
    error: Optional[ProgramError]
