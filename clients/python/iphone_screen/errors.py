"""How a screen ends: one base exception for every ending, a reason a parent
can test without reading the English, and the exit result."""

from __future__ import annotations

import json
import signal as signals
from dataclasses import dataclass
from typing import Optional

from .protocol import REPORT_RULES, UNKNOWN_KIND_REASON, Reason


def parse_report(stderr: bytes) -> Optional[tuple[str, str]]:
    """The kind and detail of the report, the first line of standard error
    when it is {"error":KIND,"detail":DETAIL} with both strings; None when
    standard error holds no report (a crash's words, nothing)."""
    line = stderr.split(b"\n", 1)[0]
    try:
        report = json.loads(line.decode("utf-8"))
    except (ValueError, RecursionError):  # not JSON, not UTF-8, nested past the parser's depth
        return None
    if not isinstance(report, dict):
        return None
    kind, detail = report.get("error"), report.get("detail")
    if not isinstance(kind, str) or not isinstance(detail, str):
        return None
    return kind, detail


def reason_of_report(kind: str, detail: str) -> Reason:
    """The reason behind the program's report {"error":KIND,"detail":DETAIL}:
    the first rule whose kind and detail match."""
    for rule in REPORT_RULES:
        if rule["kind"] != kind:
            continue
        if "detail" in rule and rule["detail"] != detail:
            continue
        if "detailStartsWith" in rule and not detail.startswith(rule["detailStartsWith"]):
            continue
        return rule["reason"]  # type: ignore[return-value]
    return UNKNOWN_KIND_REASON  # type: ignore[return-value]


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
    """The program's error report ({"error":KIND,"detail":DETAIL}, whatever
    status or signal follows it), or an end it did not explain (a crash, a
    signal, a status it does not give, a broken stream, its standard output
    closed while it ran, a program that would not start), with `kind` None
    then."""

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
    """The program ended cleanly (status 0 once its input was closed, or killed
    by close() after its timeout) before answering a screenshot."""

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
