"""The program's standard input: command lines waiting to be written, in the
order asked, and the screenshot requests waiting for their answers, in the
same order. Callers only queue; the reader thread does every write, without
blocking, so neither a caller nor close() can get stuck on a pipe the program
has stopped reading."""

from __future__ import annotations

import collections
import errno
import os
import threading
from typing import Callable, Optional, Union

from .errors import ProgramEnded, ScreenEnded
from .protocol import COMMAND_LINE_BYTES, PNG_COMMAND, UNWRITTEN_COMMAND_BYTES, WAITING_SCREENSHOTS

# The program runs a line of at most this many bytes before its line feed and
# drops a longer one unanswered, which would pair every later answer with the
# wrong request.
MAX_LINE = COMMAND_LINE_BYTES

# Bytes of commands queued but not yet taken by the program. A line always
# goes in when nothing waits, so one of MAX_LINE fits whatever this is.
OUTGOING_LIMIT = UNWRITTEN_COMMAND_BYTES

PNG_PREFIX = PNG_COMMAND.encode()

PathArgument = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def screenshot_line(path: PathArgument) -> bytes:
    """`png PATH` and its line feed, for a path the program reads back as
    exactly one line holding exactly that path. ValueError for a path that is
    not valid UTF-8 (the program would save under U+FFFD instead), holds a
    line feed, ends in a carriage return (the program takes CR LF as a line's
    end), or makes a line longer than the program runs."""
    value = os.fspath(path)
    if isinstance(value, bytes):
        encoded = value
        try:
            encoded.decode("utf-8")
        except UnicodeDecodeError:
            raise ValueError(f"a screenshot path must be valid UTF-8: {value!r}") from None
    else:
        try:
            encoded = value.encode("utf-8")
        except UnicodeEncodeError:  # surrogate escapes of undecodable bytes, lone surrogates
            raise ValueError(f"a screenshot path must be valid UTF-8: {value!r}") from None
    if b"\n" in encoded:
        raise ValueError("a screenshot path cannot hold a line feed")
    if encoded.endswith(b"\r"):
        raise ValueError("a screenshot path cannot end in a carriage return")
    line = PNG_PREFIX + encoded
    if len(line) > MAX_LINE:
        raise ValueError(f"a screenshot path is at most {MAX_LINE - len(PNG_PREFIX)} bytes of UTF-8, not {len(encoded)}")
    return line + b"\n"


class Request:
    """One screenshot asked for: settled once by its answer or by the end.
    `line` is its command; the answer names the path as the program read it."""

    def __init__(self, path: PathArgument, line: bytes) -> None:
        self.path = path
        self.answer_path = line[len(PNG_PREFIX) : -1].decode("utf-8")
        self.done = threading.Event()
        self.ok: Optional[bool] = None
        self.error: Optional[Exception] = None

    def answer(self, ok: bool) -> None:
        self.ok = ok
        self.done.set()

    def fail(self, error: Exception) -> None:
        self.error = error
        self.done.set()


class Commands:
    def __init__(
        self, wake: Callable[[], None], limit: int = OUTGOING_LIMIT, max_waiting: int = WAITING_SCREENSHOTS
    ) -> None:
        self._wake = wake
        self._limit = limit
        self._max_waiting = max_waiting
        self._changed = threading.Condition()
        self._outgoing = bytearray()
        self._closing = False
        self._ending: Optional[ScreenEnded] = None
        # Requests whose lines are queued or written, in that order: the
        # program answers in the order it reads.
        self._unanswered: collections.deque[Request] = collections.deque()

    def ask(self, line: bytes, request: Request) -> None:
        """Queues a screenshot request. Raises the ending when the program has
        ended, ProgramEnded when its input is closed, and BlockingIOError
        (nothing was sent) while the program is not taking requests as fast
        as they come: past the bounds on commands not yet written and on
        requests not yet answered, a request is refused rather than held."""
        with self._changed:
            self._check_open()
            if len(self._unanswered) >= self._max_waiting or not self._has_room(len(line)):
                raise BlockingIOError(
                    errno.EAGAIN, "iphone-screen is not taking screenshot requests as fast as they come"
                )
            self._unanswered.append(request)
            self._outgoing += line
        self._wake()

    def offer(self, line: bytes) -> bool:
        """Queues a line that may be left out (a hint such as `keyframe`):
        only if there is room now."""
        with self._changed:
            if self._ending is not None or self._closing or not self._has_room(len(line)):
                return False
            self._outgoing += line
        self._wake()
        return True

    def _has_room(self, size: int) -> bool:
        return not self._outgoing or len(self._outgoing) + size <= self._limit

    def _check_open(self) -> None:
        if self._ending is not None:
            raise self._ending
        if self._closing:
            raise ProgramEnded("iphone-screen's input is closed: it is ending")

    def close_input(self) -> None:
        """Takes no more commands. The reader thread writes what waits, as far
        as the pipe takes it without blocking, and closes the pipe."""
        with self._changed:
            self._closing = True
            self._changed.notify_all()
        self._wake()

    @property
    def waiting(self) -> int:
        """Screenshot requests queued or written and not yet answered."""
        with self._changed:
            return len(self._unanswered)

    # The reader thread's side.

    @property
    def closing(self) -> bool:
        return self._closing

    def outgoing(self) -> bytes:
        with self._changed:
            return bytes(self._outgoing[: 1 << 16])

    def written(self, count: int) -> None:
        with self._changed:
            del self._outgoing[:count]
            self._changed.notify_all()

    def take_request(self, path: str) -> tuple[Optional[Request], list[Request]]:
        """The request the answer naming `path` belongs to: the oldest
        unanswered one for that path, whether or not its caller still waits,
        and the older ones the program passed over, which no answer will
        come for. (None, []) for an answer nobody asked for."""
        with self._changed:
            for at, request in enumerate(self._unanswered):
                if request.answer_path == path:
                    passed_over = [self._unanswered.popleft() for _ in range(at)]
                    return self._unanswered.popleft(), passed_over
            return None, []

    def end(self, ending: ScreenEnded) -> list[Request]:
        """Refuses every later command with `ending`; returns the requests
        left unanswered."""
        with self._changed:
            self._ending = ending
            self._outgoing.clear()
            unanswered = list(self._unanswered)
            self._unanswered.clear()
            self._changed.notify_all()
        return unanswered
