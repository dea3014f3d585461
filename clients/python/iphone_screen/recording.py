"""Recording the stream into MP4 files with PyAV (Debian's python3-av),
imported only here so that the rest of the library needs nothing beyond the
standard library.

A recording is a consumer of its own: the pipes' thread hands it every sample
before the iterator's bound can drop any, and a thread of its own muxes them.
Each encoder session goes into a file of its own, as iphone-screen-record
does it (a player cannot change size within one track): the first at the path
asked for, each later one beside it as STEM-N.EXT.

The samples reach the MP4 muxer through FFmpeg's H.264 demuxer, fed with the
Annex-B of each sample as it comes: PyAV 10 (Debian's) lets a program set a
packet's times but not its key frame flag, and only packets that a demuxer
made carry that flag, without which the MP4 would mark every sample as a
sync sample. The demuxer gives one packet per sample, in order, and each
packet gets its sample's arrival time."""

from __future__ import annotations

import collections
import os
import pathlib
import threading
from dataclasses import dataclass
from fractions import Fraction
from typing import Any, Callable, Optional, Union

import av
import av.logging

from .messages import Message, Session

# Arrival times are counted in frames of the phone's 60 Hz screen, the finest
# that a sample can be apart from the one before; two samples read within one
# such frame (a burst after the pipe stalled) are one frame apart, so that a
# player never finds two samples at one time.
SCREEN_RATE = 60

# Bytes of samples handed over and not yet muxed. Muxing only copies, far
# faster than any stream; should the disk stall, the pipes' thread waits here
# and the program drops frames, as it does for any slow reader.
FEED_LIMIT = 64 << 20


def session_path(path: str, number: int) -> str:
    """The file of the recording's `number`-th session (counted from 1)."""
    if number == 1:
        return path
    name = pathlib.PurePath(path)
    return str(name.with_name(f"{name.stem}-{number}{name.suffix}"))


@dataclass(frozen=True)
class _Sample:
    annex_b: bytes
    time: float
    session: Session


_END = object()


class _Feed:
    """The samples from the pipes' thread to the muxing thread, bounded."""

    def __init__(self) -> None:
        self._changed = threading.Condition()
        self._items: collections.deque[Any] = collections.deque()
        self._bytes = 0
        self._ended = False
        self._failed = False

    def put(self, sample: _Sample) -> None:
        with self._changed:
            while self._bytes > FEED_LIMIT and not self._failed:
                self._changed.wait()
            if self._ended or self._failed:
                return
            self._items.append(sample)
            self._bytes += len(sample.annex_b)
            self._changed.notify_all()

    def end(self) -> None:
        with self._changed:
            if not self._ended:
                self._ended = True
                self._items.append(_END)
                self._changed.notify_all()

    def fail(self) -> None:
        """The recording has failed: nothing more is kept or waited for."""
        with self._changed:
            self._failed = True
            self._items.clear()
            self._changed.notify_all()

    def get(self) -> Any:
        with self._changed:
            while not self._items:
                self._changed.wait()
            item = self._items.popleft()
            if item is not _END:
                self._bytes -= len(item.annex_b)
                self._changed.notify_all()
            return item


class _SessionSource:
    """What the H.264 demuxer reads: the Annex-B samples of one session, then
    end of file when another session (or the end of the recording) comes."""

    def __init__(self, feed: _Feed, first: _Sample) -> None:
        self._feed = feed
        self._session = first.session
        self._first: Optional[_Sample] = first
        self._data = memoryview(b"")
        self.times: collections.deque[float] = collections.deque()
        self.next: Any = _END  # what ended this session: the next one's first sample, or _END
        self._done = False

    def read(self, size: int) -> bytes:
        while not self._data:
            if self._done:
                return b""
            item = self._first if self._first is not None else self._feed.get()
            self._first = None
            if item is _END or item.session is not self._session:
                self.next, self._done = item, True
                return b""
            self.times.append(item.time)
            self._data = memoryview(item.annex_b)
        chunk, self._data = bytes(self._data[:size]), self._data[size:]
        return chunk


def _open_file(path: str) -> int:
    """Opens `path` for writing without waiting: a named pipe that nothing
    reads fails here (ENXIO) instead of holding the recording, stop() and the
    parent's exit until a reader comes."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NONBLOCK | os.O_CLOEXEC, 0o666)
    os.set_blocking(fd, True)
    return fd


class Recording:
    def __init__(self, path: Union[str, "os.PathLike[str]"], forget: Callable[["Recording"], None]) -> None:
        self._path = os.fspath(path)
        os.close(_open_file(self._path))  # an unwritable path fails here, not later on a thread
        self._forget = forget
        self._feed = _Feed()
        self._session: Optional[Session] = None  # of the latest sample taken, on the pipes' thread
        self._files: list[str] = []
        self._samples: list[int] = []
        self.error: Optional[BaseException] = None
        self._thread = threading.Thread(target=self._mux, name=f"iphone-screen recording {self._path}", daemon=True)
        self._thread.start()

    @property
    def files(self) -> list[str]:
        """The files begun so far, one per encoder session."""
        return list(self._files)

    @property
    def samples(self) -> list[int]:
        """The samples written into each file so far."""
        return list(self._samples)

    def add(self, message: Message) -> None:
        """On the pipes' thread: a sample, kept from the first key frame of
        each session on."""
        session = message.session
        if session is None:
            return
        if session is not self._session:
            if not message.is_key or session.configuration is None:
                return
            self._session = session
        try:
            annex_b = message.annex_b()
        except ValueError as error:  # a sample the file cannot hold: the recording ends, not the stream
            self.error = error
            self._feed.fail()
            return
        self._feed.put(_Sample(annex_b, message.time, session))

    def finish(self) -> None:
        """Ends the recording where it is; the files are complete once stop()
        returns."""
        self._feed.end()

    def stop(self) -> list[str]:
        """Ends the recording and waits until its files are complete; returns
        them. Raises what kept a file from being written."""
        self._forget(self)
        self._feed.end()
        self._thread.join()
        if self.error is not None:
            raise self.error
        return list(self._files)

    def _mux(self) -> None:
        try:
            with av.logging.Capture():  # FFmpeg's notes on probing are not the parent's to see
                item = self._feed.get()
                while item is not _END:
                    item = self._write(session_path(self._path, len(self._files) + 1), item)
        except BaseException as error:  # noqa: BLE001 - handed to stop()
            self.error = error
            self._feed.fail()
        finally:
            if not self._files and os.path.isfile(self._path) and os.path.getsize(self._path) == 0:
                os.unlink(self._path)  # made to fail early; no frame came to fill it

    def _write(self, path: str, first: _Sample) -> Any:
        """One session's samples into `path`; returns what ended it."""
        source = _SessionSource(self._feed, first)
        demuxer = av.open(source, format="h264", options={"probesize": "32", "analyzeduration": "0"})
        try:
            video = demuxer.streams.video[0]
            file = os.fdopen(_open_file(path), "wb")
            try:
                muxer = av.open(file, "w", format="mp4")
            except BaseException:
                file.close()
                raise
            self._files.append(path)
            self._samples.append(0)
            try:
                stream = muxer.add_stream(template=video)
                start: Optional[float] = None
                last = -1
                for packet in demuxer.demux(video):
                    if packet.size == 0:  # the demuxer's own end marker
                        continue
                    arrival = source.times.popleft() if source.times else None
                    if start is None:
                        start = arrival
                    frame = last + 1
                    if arrival is not None and start is not None:
                        frame = max(frame, round((arrival - start) * SCREEN_RATE))
                    last = frame
                    packet.pts = packet.dts = round(Fraction(frame, SCREEN_RATE) / packet.time_base)
                    packet.stream = stream
                    muxer.mux(packet)
                    self._samples[-1] += 1
            finally:
                try:
                    muxer.close()
                finally:
                    file.close()
        finally:
            demuxer.close()
        return source.next
