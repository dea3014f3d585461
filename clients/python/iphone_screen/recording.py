"""Recording the stream into MP4 files, one per encoder session.

A recording is a consumer of its own: the thread that serves the program's
pipes hands it every sample, before the iterator's bound can drop any, into
a bounded backlog (recording_backlog.py) and never waits on it; a thread of
the recording's own writes them (mp4_file.py, with PyAV). So a slow, full or
stalled disk costs the recording its frames or its file, never the stream,
the screenshots or close().

Whatever ends a recording, its files are finished where the library can
still act: stop(), close() (leaving the `with` block), the program's end (an
unplug, any report), and the parent's own exit (an atexit hook waits for
recordings a parent left running, within the stop timeout). Killed, the
parent leaves each file playable up to its last complete fragment."""

from __future__ import annotations

import atexit
import os
import threading
import time
import weakref
from dataclasses import dataclass
from typing import Callable, Optional, Union

from .messages import Message, Session
from .protocol import RECORDING_STOP_TIMEOUT_MS
from .recording_backlog import RecordingBacklog
from .session_files import open_for_writing
from .timeouts import deadline_of, remaining, wait_limit

STOP_TIMEOUT = RECORDING_STOP_TIMEOUT_MS / 1000

ErrorHandler = Callable[[BaseException], None]


@dataclass(frozen=True)
class RecordingResult:
    """What a stopped recording wrote: its `files` (one per encoder session),
    the `frames` written into them, and the frames `dropped` because the
    disk did not take them as fast as they came."""

    files: list[str]
    frames: int
    dropped: int


class Recording:
    """Made by IphoneScreen.record(). Records until stop(), close() or the
    program's end."""

    def __init__(
        self,
        path: Union[str, "os.PathLike[str]"],
        ask_key_frame: Callable[[], None],
        on_error: Optional[ErrorHandler],
        forget: Callable[["Recording"], None],
    ) -> None:
        from . import mp4_file  # PyAV: an ImportError here, not later on a thread

        self._path = os.fspath(path)
        os.close(open_for_writing(self._path))  # an unwritable path fails here, not later on a thread
        self._on_error = on_error
        self._forget = forget
        self._backlog = RecordingBacklog(ask_key_frame)
        self._session: Optional[Session] = None  # of the latest sample taken, on the pipes' thread
        # Appended to by the recording's thread only; read as copies.
        self._files: list[str] = []
        self._samples: list[int] = []
        self._error: Optional[BaseException] = None
        self._done = threading.Event()
        self._thread = threading.Thread(
            target=self._run, args=(mp4_file.record_sessions,), name=f"iphone-screen recording {self._path}", daemon=True
        )
        _unfinished.add(self)
        self._thread.start()

    @property
    def files(self) -> list[str]:
        """The files begun so far, one per encoder session."""
        return list(self._files)

    @property
    def samples(self) -> list[int]:
        """The samples written into each file so far."""
        return list(self._samples)

    @property
    def dropped(self) -> int:
        """Samples dropped because the disk did not take them as fast as they
        came (past the backlog's bound, up to the next key frame)."""
        return self._backlog.dropped

    @property
    def error(self) -> Optional[BaseException]:
        """What stopped the recording, once something did."""
        return self._error

    def add(self, message: Message) -> None:
        """On the pipes' thread: a sample, taken from the first key frame of
        each session on. Never waits."""
        session = message.session
        if session is None:
            return
        if session is not self._session:
            if not message.is_key or session.configuration is None:
                return
            self._session = session
        self._backlog.put(message)

    def finish(self) -> None:
        """Ends the recording now: what it has taken is still written, and its
        files are finished on its own thread. Never waits."""
        self._backlog.end(time.monotonic())

    def wait(self, timeout: Optional[float] = None) -> bool:
        """Waits until the files are finished (or the recording failed); False
        when `timeout` seconds passed first."""
        return self._done.wait(wait_limit(timeout))

    def stop(self, timeout: Optional[float] = STOP_TIMEOUT) -> RecordingResult:
        """Ends the recording and waits, at most `timeout` seconds, until its
        files are finished. Returns what it wrote. Raises what stopped the
        recording (an OSError with errno ENOSPC when the disk was full: the
        frames before it still play); TimeoutError when the disk did not take
        the writes in time, as a stalled disk does: the files then play up to
        their last complete fragment, and are finished if the disk takes the
        rest while the process lives."""
        self._forget(self)
        self.finish()
        if not self.wait(timeout):
            raise TimeoutError(
                f"the recording {self._path!r} was not finished within {timeout} s: its disk is not taking the writes"
            )
        if self._error is not None:
            raise self._error
        return RecordingResult(self.files, sum(self._samples), self.dropped)

    def _run(self, record_sessions: Callable[[str, RecordingBacklog, list[str], list[int]], None]) -> None:
        try:
            record_sessions(self._path, self._backlog, self._files, self._samples)
        except BaseException as error:  # noqa: BLE001 - handed to stop() and on_error
            self._error = error
            self._backlog.fail()
        finally:
            self._remove_if_empty()
            _unfinished.discard(self)
            self._done.set()
        if self._error is not None and self._on_error is not None:
            self._on_error(self._error)  # after _done: a handler that calls stop() gets the error at once

    def _remove_if_empty(self) -> None:
        """A recording that never got a frame leaves no file: the one made to
        fail early is removed while it is still empty."""
        if self._files:
            return
        try:
            if os.path.isfile(self._path) and os.path.getsize(self._path) == 0:
                os.unlink(self._path)
        except OSError:
            pass  # gone, or another's by now


# Recordings whose files are not finished yet, for the parent's exit.
_unfinished: "weakref.WeakSet[Recording]" = weakref.WeakSet()


@atexit.register
def _finish_at_exit() -> None:
    """A parent that exits with recordings running (no stop(), no close())
    gets their files finished, as long as the disk takes the writes within
    the stop timeout; daemon threads would otherwise die mid-fragment."""
    recordings = list(_unfinished)
    for recording in recordings:
        recording.finish()
    deadline = deadline_of(STOP_TIMEOUT)
    for recording in recordings:
        recording.wait(remaining(deadline))
