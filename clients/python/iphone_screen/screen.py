"""The screen of an iPhone, through the child process: its messages, encoder
sessions, screenshot answers paired with their requests, recordings, and how
it ended."""

from __future__ import annotations

import os
import subprocess
import threading
import warnings
from typing import TYPE_CHECKING, Callable, Iterator, Mapping, Optional, Sequence, Union

from .child import EXIT_GRACE, BrokenStream, Child, Exit
from .commands import PathArgument, Request, screenshot_line
from .errors import ExitResult, ProgramEnded, ProgramError, parse_report, signal_name
from .inbox import Inbox
from .messages import Message, MessageSplitter, Session, parse_png, parse_size
from .protocol import CLOSE_TIMEOUT_MS, KEYFRAME_COMMAND, QUEUED_SAMPLES, MessageType
from .timeouts import deadline_of, remaining, wait_limit

if TYPE_CHECKING:
    from .recording import Recording

DEFAULT_MAX_QUEUED = QUEUED_SAMPLES
CLOSE_TIMEOUT = CLOSE_TIMEOUT_MS / 1000
KNOWN_TYPES = frozenset(MessageType)
KEYFRAME_LINE = KEYFRAME_COMMAND.encode()

ProgramPath = Union[str, "os.PathLike[str]"]


class IphoneScreen:
    """Starts `program` (the path of iphone-screen or iphone-screen-sim) with
    `args`, `env` and `cwd`.

    Iterating gives the program's messages from its start on and ends when
    the program does, raising its ProgramError if it reported one. At most
    `max_queued` samples wait for the iterator: a parent slower than the
    stream gets the newest frames from a key frame on (the library asks the
    program for one), `dropped` counts what it did not get, and every size,
    configuration and png message still comes, in order. Pass iterate=False
    when only screenshots, sessions or recordings are wanted: nothing is kept
    for an iterator then. The object is a context manager whose end closes
    the program."""

    def __init__(
        self,
        program: ProgramPath,
        args: Sequence[str] = (),
        env: Optional[Mapping[str, str]] = None,
        cwd: Optional[ProgramPath] = None,
        iterate: bool = True,
        max_queued: int = DEFAULT_MAX_QUEUED,
        *,
        keep_messages: Optional[bool] = None,
    ) -> None:
        if keep_messages is not None:
            warnings.warn("keep_messages is now called iterate", DeprecationWarning, stacklevel=2)
            iterate = keep_messages
        self._inbox = (
            Inbox(max_queued, self.request_key_frame, lambda: self._child.hold_output(True), lambda: self._child.hold_output(False))
            if iterate
            else None
        )
        self._splitter = MessageSplitter()
        self._session: Optional[Session] = None
        self._sessions = 0
        self._recordings: list[Recording] = []
        self._recordings_lock = threading.Lock()
        self._error: Optional[ProgramError] = None
        self._exit: Optional[ExitResult] = None
        self._ended = threading.Event()
        self._closing = False  # close() has closed the program's input
        try:
            self._child = Child([os.fspath(program), *args], env, cwd, self._read, self._finish)
        except OSError as error:
            raise ProgramError(None, str(error), None, reason="not-started") from error
        self._child.start()

    @property
    def pid(self) -> int:
        return self._child.pid

    @property
    def session(self) -> Optional[Session]:
        """The session of the latest size message."""
        return self._session

    @property
    def returncode(self) -> Optional[int]:
        """The exit status once the program has ended (negative: the signal)."""
        return self._child.returncode if self._ended.is_set() else None

    @property
    def error(self) -> Optional[ProgramError]:
        """The program's ProgramError once it has ended, if any."""
        return self._error

    @property
    def exit_result(self) -> Optional[ExitResult]:
        """How the program ended (reason None: a clean end); None while it runs."""
        return self._exit

    @property
    def dropped(self) -> int:
        """Samples the iterator's bound left out."""
        return self._inbox.dropped if self._inbox is not None else 0

    # The pipes' thread.

    def _read(self, data: bytes, now: float) -> None:
        for kind, payload in self._splitter.push(data):
            self._deliver(kind, payload, now)
        if self._splitter.broken:
            raise BrokenStream(f"the stream is broken: {self._splitter.problem}")

    def _deliver(self, code: int, payload: bytes, now: float) -> None:
        if code not in KNOWN_TYPES:
            return  # nothing the protocol sends: not kept, whatever its size
        kind = MessageType(code)
        message = Message(kind, payload, now, self._session)
        asked = False  # an answer to one of the parent's requests
        if kind == MessageType.SIZE:
            width, height = parse_size(payload)
            self._sessions += 1
            message.session = self._session = Session(self._sessions, width, height)
        elif kind == MessageType.CONFIGURATION and self._session is not None:
            self._session.configure(payload)
        elif kind == MessageType.PNG:
            message.png = parse_png(payload)
            if message.png is not None:  # one that is no answer answers nobody
                asked = self._answer(message.png["png"], message.png["ok"])
        elif message.is_sample:
            with self._recordings_lock:
                recordings = list(self._recordings)
            for recording in recordings:
                recording.add(message)
        if self._inbox is not None:
            self._inbox.put(message, asked)

    def _answer(self, path: str, ok: bool) -> bool:
        """Settles the oldest waiting request for `path`, and fails the older
        ones the program passed over. True when a request took the answer."""
        request, passed_over = self._child.commands.take_request(path)
        for skipped in passed_over:
            skipped.fail(RuntimeError(f"iphone-screen answered a later screenshot before {skipped.path!r}"))
        if request is None:
            return False
        request.answer(ok)
        return True

    def _finish(self, end: Exit) -> None:
        error = self._ending(end)
        status = end.returncode
        signal = -status if status is not None and status < 0 else None
        exit_status = status if status is not None and status >= 0 else None
        self._error = error
        self._exit = ExitResult(exit_status, signal, error.reason if error else None, error)
        ending = error or ProgramEnded("iphone-screen has ended", exit_status, signal)
        for request in self._child.commands.end(ending):
            request.fail(error or ProgramEnded(
                f"iphone-screen ended before answering the screenshot {request.path!r}", exit_status, signal
            ))
        with self._recordings_lock:
            recordings = list(self._recordings)  # kept, for close() to wait for
        for recording in recordings:
            recording.finish()  # only tells its thread: this thread never waits on a disk
        if self._inbox is not None:
            self._inbox.end()
        self._ended.set()

    def _ending(self, end: Exit) -> Optional[ProgramError]:
        """The ProgramError of the program's end, or None for a clean end,
        by the rules every parent of the program reads endings with."""
        status = end.returncode
        signal = -status if status is not None and status < 0 else None
        exit_status = status if status is not None and status >= 0 else None
        report = parse_report(end.stderr)
        if report is not None:  # whatever status or signal follows it
            return ProgramError(*report, exit_status, signal)
        if end.broken is not None:
            return ProgramError(None, end.broken, exit_status, signal, reason="ended")
        if end.output_closed:
            return ProgramError(None, "closed its standard output and ran on", exit_status, signal, reason="ended")
        if end.killed or (status == 0 and self._closing):
            return None
        text = end.stderr.decode("utf-8", errors="replace").strip()
        if signal is not None:
            how = f"was ended by {signal_name(signal)}"
        elif status is None:
            how = "could not be reaped"
        elif status == 0:
            how = "ended with status 0 while its input was open"
        else:
            how = f"ended with status {status}"
        return ProgramError(None, how + (f": {text}" if text else ""), exit_status, signal)

    # The parent's side.

    def __iter__(self) -> Iterator[Message]:
        if self._inbox is None:
            raise TypeError("this screen was started with iterate=False: no messages are kept for iterating")
        return self._messages(self._inbox)

    def _messages(self, inbox: Inbox) -> Iterator[Message]:
        while (message := inbox.take()) is not None:
            yield message
        if self._error is not None:
            raise self._error

    def screenshot(self, path: PathArgument, timeout: Optional[float] = None) -> bool:
        """Asks for a PNG of the latest frame at `path` and waits for the
        answer: True once the whole file is there, False when the program
        could not save it. Answers come in the order of requests.

        Raises ValueError for a path the program would not read back as
        exactly that path (not valid UTF-8, a line feed, a final carriage
        return, a line longer than the program runs); BlockingIOError, with
        nothing sent, while the program is not taking requests as fast as
        they come (past the bounds on unanswered requests and on commands it
        has not read);
        TimeoutError after `timeout` seconds (the request keeps its place,
        and its answer is skipped when it comes); the ProgramError, or
        ProgramEnded after a clean end, when the program ends first;
        RuntimeError when the program answered a later request for the same
        path's turn before this one, which it will then never answer."""
        line = screenshot_line(path)
        limit = wait_limit(timeout)
        request = Request(path, line)
        self._child.commands.ask(line, request)
        if not request.done.wait(limit):
            raise TimeoutError(f"no answer within {timeout} s for the screenshot {path!r}")
        if request.error is not None:
            raise request.error
        return bool(request.ok)

    def request_key_frame(self) -> None:
        """Asks for a key frame: the next frame the program encodes is one. A
        build that does not know the command ignores the line. Never waits:
        when the program is not reading its commands, the request is left out."""
        self._child.commands.offer(KEYFRAME_LINE)

    def record(
        self,
        path: Union[str, "os.PathLike[str]"],
        on_error: Optional[Callable[[BaseException], None]] = None,
    ) -> "Recording":
        """Records the screen into fragmented MP4 from the next key frame on
        (asking the program for one), timed by arrival, until stop(), close()
        or the program's end. A rotation starts a new file beside it:
        screen.mp4, then screen-2.mp4, and so on. Every sample the program
        sends goes into the file, whether or not the iterator takes it.

        `on_error(error)` is called once, on the recording's own thread, with
        the error that stopped the recording (an OSError with errno ENOSPC
        when the disk is full); stop() raises it too. Needs PyAV (imported
        here: ImportError without it); raises OSError at once when the file
        cannot be created."""
        from .recording import Recording

        recording = Recording(path, self.request_key_frame, on_error, self._forget)
        with self._recordings_lock:
            if not self._ended.is_set() and not self._closing:
                self._recordings.append(recording)
                if self._session is not None:
                    self.request_key_frame()  # to start within a frame rather than at the next periodic key frame
                return recording
        recording.finish()
        return recording

    def _forget(self, recording: "Recording") -> None:
        with self._recordings_lock:
            if recording in self._recordings:
                self._recordings.remove(recording)

    def wait(self, timeout: Optional[float] = None) -> Optional[int]:
        """Waits until the program has ended and its output has been read;
        returns its exit status (negative: the signal). Raises
        subprocess.TimeoutExpired."""
        if not self._ended.wait(wait_limit(timeout)):
            raise subprocess.TimeoutExpired(f"iphone-screen {self.pid}", timeout or 0)
        return self._child.returncode

    def close(self, timeout: float = CLOSE_TIMEOUT) -> Optional[int]:
        """Ends the program by closing its standard input, as the protocol
        asks, and kills it if it has not ended within `timeout` seconds.
        Messages not yet taken are dropped. Recordings end here, and close()
        waits for them to finish their files, within the same `timeout`: on
        a disk that does not take the writes, it returns anyway, and what was
        written plays up to its last complete fragment (stop() says the
        rest). Returns the exit status (None only if even the kill did not
        end it)."""
        deadline = deadline_of(wait_limit(timeout))
        with self._recordings_lock:
            self._closing = True
            recordings = list(self._recordings)
        for recording in recordings:
            recording.finish()
        if self._inbox is not None:
            self._inbox.close()
        self._child.commands.close_input()
        if not self._ended.wait(remaining(deadline)):
            self._child.kill()
            self._ended.wait(EXIT_GRACE + 10)
        for recording in recordings:
            recording.wait(remaining(deadline))
        return self.returncode

    def __enter__(self) -> "IphoneScreen":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()


def start(
    program: ProgramPath,
    args: Sequence[str] = (),
    env: Optional[Mapping[str, str]] = None,
    cwd: Optional[ProgramPath] = None,
    iterate: bool = True,
    max_queued: int = DEFAULT_MAX_QUEUED,
    *,
    keep_messages: Optional[bool] = None,
) -> IphoneScreen:
    """Starts `program` (the path of iphone-screen) with `args` and `env`."""
    if keep_messages is not None:
        warnings.warn("keep_messages is now called iterate", DeprecationWarning, stacklevel=2)
        iterate = keep_messages
    return IphoneScreen(program, args=args, env=env, cwd=cwd, iterate=iterate, max_queued=max_queued)
