"""The child process: starts iphone-screen, reads its messages on a thread of
its own, answers screenshot requests in order, and turns its error report
into a ProgramError."""

from __future__ import annotations

import collections
import json
import os
import queue
import signal as signals
import subprocess
import threading
import time
from typing import Iterator, Optional, Sequence

from .messages import CONFIGURATION, PNG, SIZE, Message, MessageSplitter, Session, parse_json


class ProgramError(Exception):
    """The program's error report ({"error":KIND,"detail":DETAIL}, then status
    2), or an end it did not explain (a crash, a signal, a program that would
    not start), with `kind` None then."""

    def __init__(self, kind: Optional[str], detail: str, status: Optional[int], signal: Optional[int] = None):
        super().__init__(f"iphone-screen: {kind}: {detail}" if kind else f"iphone-screen: {detail}")
        self.kind = kind
        self.detail = detail
        self.status = status
        self.signal = signal


class ProgramEnded(Exception):
    """The program ended (without an error) before answering a screenshot."""


class _Request:
    def __init__(self, path) -> None:
        self.path = path
        self.done = threading.Event()
        self.ok: Optional[bool] = None
        self.error: Optional[BaseException] = None


_END = object()


class IphoneScreen:
    """REQUIRES: `program` is the path of iphone-screen (or iphone-screen-sim).

    Iterating gives every message from the program's start on, and ends when
    the program does, raising its ProgramError if it reported one. Messages
    wait in memory until taken: pass keep_messages=False when only
    screenshots or sessions are wanted. The object is a context manager whose
    end closes the program."""

    def __init__(
        self,
        program,
        args: Sequence[str] = (),
        env: Optional[dict] = None,
        cwd=None,
        keep_messages: bool = True,
    ) -> None:
        self._keep = keep_messages
        self._messages: queue.SimpleQueue = queue.SimpleQueue()
        # Guards _pending, _ended and _error; held only briefly, also by the reader.
        self._lock = threading.Lock()
        # Held while a request is queued and written, so that requests reach
        # standard input in the order of _pending. Never taken by the reader:
        # a write that blocks on a full pipe must not stop the reading.
        self._write_lock = threading.Lock()
        self._pending: collections.deque[_Request] = collections.deque()
        self._ended = False
        self._error: Optional[ProgramError] = None
        self._killed_by_us = False
        self._session: Optional[Session] = None
        self._sessions = 0
        self._stderr = bytearray()
        try:
            self._process = subprocess.Popen(
                [program, *args],
                stdin=subprocess.PIPE,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                env=env,
                cwd=cwd,
                bufsize=0,
            )
        except OSError as error:
            raise ProgramError(None, str(error), None) from error
        self.pid = self._process.pid
        self._stderr_reader = threading.Thread(target=self._read_stderr, name="iphone-screen stderr", daemon=True)
        self._reader = threading.Thread(target=self._read, name="iphone-screen stdout", daemon=True)
        self._stderr_reader.start()
        self._reader.start()

    @property
    def session(self) -> Optional[Session]:
        """The session of the latest size message."""
        return self._session

    @property
    def returncode(self) -> Optional[int]:
        return self._process.returncode

    def _read_stderr(self) -> None:
        while chunk := self._process.stderr.read(65536):
            if len(self._stderr) < 65536:
                self._stderr += chunk

    def _read(self) -> None:
        splitter = MessageSplitter()
        stdout = self._process.stdout
        while True:
            try:
                chunk = stdout.read(1 << 16)
            except (OSError, ValueError):
                chunk = b""
            if not chunk:
                break
            now = time.monotonic()
            for kind, payload in splitter.push(chunk):
                self._deliver(kind, payload, now)
            if splitter.broken:
                break
        if splitter.broken:
            stdout.close()
        self._finish(splitter.broken)

    def _deliver(self, kind: int, payload: bytes, now: float) -> None:
        session = self._session
        if kind == SIZE:
            size = parse_json(payload) or {}
            self._sessions += 1
            session = self._session = Session(self._sessions, int(size.get("width", 0)), int(size.get("height", 0)))
        elif kind == CONFIGURATION and session is not None:
            session.configure(payload)
        message = Message(kind, payload, now, session)
        if kind == PNG:
            message.png = parse_json(payload)
            with self._lock:
                request = self._pending.popleft() if self._pending else None
            if request is not None:
                request.ok = bool(message.png and message.png.get("ok") is True)
                request.done.set()
        if self._keep:
            self._messages.put(message)

    def _finish(self, broken: bool) -> None:
        status = self._process.wait()
        self._stderr_reader.join()
        text = self._stderr.decode("utf-8", errors="replace")
        error = None
        report = parse_json(text.split("\n", 1)[0].encode())
        signal = -status if status < 0 else None
        exit_status = status if status >= 0 else None
        if report and isinstance(report.get("error"), str) and isinstance(report.get("detail"), str):
            error = ProgramError(report["error"], report["detail"], exit_status, signal)
        elif broken:
            error = ProgramError(None, "the stream is broken (a message of length 0)", exit_status, signal)
        elif status != 0 and not self._killed_by_us:
            how = f"was ended by {signals.Signals(signal).name}" if signal else f"ended with status {status}"
            error = ProgramError(None, how + (f": {text.strip()}" if text.strip() else ""), exit_status, signal)
        with self._lock:
            self._error = error
            self._ended = True
            unanswered = list(self._pending)
            self._pending.clear()
        for request in unanswered:
            request.error = error or ProgramEnded(f"iphone-screen ended before answering the screenshot {request.path!r}")
            request.done.set()
        self._messages.put(_END)

    def __iter__(self) -> Iterator[Message]:
        while True:
            message = self._messages.get()
            if message is _END:
                self._messages.put(_END)  # for any later iteration
                if self._error is not None:
                    raise self._error
                return
            yield message

    def screenshot(self, path, timeout: Optional[float] = None) -> bool:
        """Asks for a PNG of the latest frame at `path` and waits for the
        answer: True once the whole file is there, False when the program
        could not save it. Raises TimeoutError after `timeout` seconds (the
        answer, when it comes, is skipped), the ProgramError or ProgramEnded
        when the program ends first. Answers come in the order of requests."""
        encoded = os.fsencode(path)
        if b"\n" in encoded:
            raise ValueError("a screenshot path cannot hold a line feed")
        request = _Request(path)
        with self._write_lock:
            with self._lock:
                if self._ended:
                    raise self._error or ProgramEnded("iphone-screen has ended")
                self._pending.append(request)
            try:
                self._process.stdin.write(b"png " + encoded + b"\n")
                self._process.stdin.flush()
            except (BrokenPipeError, ValueError, OSError):
                pass  # it has ended or is closing: the reader settles the request
        if not request.done.wait(timeout):
            raise TimeoutError(f"no answer within {timeout} s for the screenshot {path!r}")
        if request.error is not None:
            raise request.error
        return bool(request.ok)

    def request_key_frame(self) -> None:
        """Asks for a key frame: the next frame the program encodes is one. A
        build that does not know the command ignores the line."""
        with self._write_lock:
            if self._ended:
                return
            try:
                self._process.stdin.write(b"keyframe\n")
                self._process.stdin.flush()
            except (BrokenPipeError, ValueError, OSError):
                pass

    def wait(self, timeout: Optional[float] = None) -> int:
        """Waits until the program has ended and its output has been read;
        returns its exit status (negative: the signal). Raises
        subprocess.TimeoutExpired."""
        self._process.wait(timeout)
        self._reader.join(timeout)
        return self._process.returncode

    @property
    def error(self) -> Optional[ProgramError]:
        """The program's ProgramError once it has ended, if any."""
        return self._error

    def close(self, timeout: float = 5.0) -> int:
        """Ends the program by closing its standard input, as the protocol
        asks, and waits for it; kills it if it has not ended within `timeout`
        seconds. Messages not yet taken are dropped. Returns the exit status."""
        self._keep = False
        while True:  # drop what waits, without consuming the end marker
            try:
                message = self._messages.get_nowait()
            except queue.Empty:
                break
            if message is _END:
                self._messages.put(_END)
                break
        with self._write_lock:
            try:
                self._process.stdin.close()
            except (BrokenPipeError, OSError):
                pass
        try:
            self._process.wait(timeout)
        except subprocess.TimeoutExpired:
            self._killed_by_us = True
            self._process.kill()
        self._reader.join()
        return self._process.returncode

    def __enter__(self) -> "IphoneScreen":
        return self

    def __exit__(self, *exception) -> None:
        self.close()


def start(program, args: Sequence[str] = (), env: Optional[dict] = None, cwd=None, keep_messages: bool = True) -> IphoneScreen:
    """Starts `program` (the path of iphone-screen) with `args` and `env`."""
    return IphoneScreen(program, args=args, env=env, cwd=cwd, keep_messages=keep_messages)
