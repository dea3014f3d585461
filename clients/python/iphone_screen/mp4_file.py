"""A recording's samples into fragmented MP4 files, one per encoder session,
with PyAV (Debian's python3-av, or `pip install iphone-screen[record]`),
imported only here and only when recording, so that the rest of the library
needs nothing beyond the standard library.

The file is fragmented as crash-safe recorders write it, by the muxer's own
options: the index first (an empty one), then a fragment at each key frame
and at least every RECORDING_FRAGMENT_SECONDS. Whatever ends a recording,
the parent killed included, the file plays up to its last complete fragment.
Each write goes straight to the file, with no buffer of Python's between the
muxer and the disk, so that a fragment the muxer has handed over is not lost
with the process.

The samples reach the muxer through FFmpeg's H.264 demuxer, fed with the
Annex-B of each sample as it comes: PyAV 10 (Debian's) lets a program set a
packet's times but not its key frame flag, and only packets that a demuxer
made carry that flag, without which the MP4 would mark every sample as a
sync sample. The demuxer gives one packet per sample; each packet's position
in the fed stream tells which sample it is, and so its arrival time."""

from __future__ import annotations

import bisect
import os
import stat
from fractions import Fraction
from typing import Any, Optional, Union

import av
import av.logging

from .messages import Message
from .protocol import RECORDING_FRAGMENT_SECONDS, RECORDING_TIMESCALE
from .recording_backlog import Ended, RecordingBacklog
from .sample_clock import SampleClock
from .session_files import open_for_writing, session_path

MUXER_OPTIONS = {
    "movflags": "frag_keyframe+empty_moov+default_base_moof",
    "frag_duration": str(RECORDING_FRAGMENT_SECONDS * 1_000_000),  # in microseconds
}

# The samples come one at a time: the demuxer must not wait for more of them
# than it needs to tell the first one's parameters. Its packets last one tick
# of the recording's clock, where the stream does not say otherwise.
DEMUXER_OPTIONS = {"probesize": "32", "analyzeduration": "0", "framerate": str(RECORDING_TIMESCALE)}

TICK = Fraction(1, RECORDING_TIMESCALE)  # seconds


def record_sessions(path: str, backlog: RecordingBacklog, files: list[str], samples: list[int]) -> None:
    """On the recording's thread: writes the samples that `backlog` hands
    over, each session into its own file, until the recording ends. `files`
    and `samples` get each file as it is begun and the count of samples
    written into it. Raises what stopped the recording: the OSError of a
    write (ENOSPC for a full disk), never an exception type of the muxer's,
    when the file refused one."""
    with av.logging.Capture():  # FFmpeg's notes on probing are not the parent's to see
        item = backlog.take()
        while isinstance(item, Message):
            item = _record_session(session_path(path, len(files) + 1), item, backlog, files, samples)


class _SessionSource:
    """What the H.264 demuxer reads: the Annex-B of one session's samples as
    they come, then end of file when another session's first sample, or the
    end of the recording, comes. Remembers where in the fed stream each
    sample starts, and when it arrived."""

    def __init__(self, backlog: RecordingBacklog, first: Message) -> None:
        self._backlog = backlog
        self._session = first.session
        self._first: Optional[Message] = first
        self._data = memoryview(b"")
        self._fed = 0
        self._starts: list[int] = []
        self._arrivals: list[float] = []
        self._sequence = 0  # for packets whose position the demuxer did not give
        self.next: Union[Message, Ended, None] = None  # what ended the session

    def read(self, size: int) -> bytes:
        while not self._data:
            if self.next is not None:
                return b""
            item = self._first if self._first is not None else self._backlog.take()
            self._first = None
            if isinstance(item, Ended) or item.session is not self._session:
                self.next = item
                return b""
            sample = item.annex_b()
            self._starts.append(self._fed)
            self._arrivals.append(item.time)
            self._fed += len(sample)
            self._data = memoryview(sample)
        chunk, self._data = bytes(self._data[:size]), self._data[size:]
        return chunk

    def arrival(self, position: int) -> float:
        """When the sample that starts at `position` of the fed stream arrived
        (-1: the one after the previous packet's)."""
        if position >= 0:
            self._sequence = max(0, bisect.bisect_right(self._starts, position) - 1)
        index = min(self._sequence, len(self._arrivals) - 1)
        self._sequence += 1
        return self._arrivals[index]

    @property
    def end(self) -> float:
        """When the session's file ends: when the next session began, or the
        recording stopped."""
        return self.next.at if isinstance(self.next, Ended) else self.next.time  # type: ignore[union-attr]


class _WholeWrites:
    """The file as the muxer writes it: each write whole (a short write is
    finished, not dropped) and straight to the file. It keeps the first
    OSError, since the muxer may raise an exception of its own for it. No
    `seek`: the muxer writes the fragmented file front to back, as it would
    to a pipe, and never goes back over what the disk has."""

    def __init__(self, fd: int) -> None:
        self.fd = fd
        self.error: Optional[OSError] = None

    def write(self, data: Any) -> int:
        view = memoryview(data)
        try:
            while view:
                view = view[os.write(self.fd, view) :]
        except OSError as error:
            if self.error is None:
                self.error = error
            raise
        return len(data)


def _record_session(
    path: str, first: Message, backlog: RecordingBacklog, files: list[str], samples: list[int]
) -> Union[Message, Ended]:
    """One session's samples, from its key frame `first` on, into `path`;
    returns what ended the session."""
    source = _SessionSource(backlog, first)
    demuxer = av.open(source, format="h264", options=DEMUXER_OPTIONS)
    try:
        video = demuxer.streams.video[0]
        fd = open_for_writing(path)
        try:
            files.append(path)
            samples.append(0)
            file = _WholeWrites(fd)
            try:
                _mux(demuxer, video, source, file, samples)
            except BaseException as error:
                if file.error is None:
                    raise
                if not _cut_to_whole_fragments(fd, path):
                    os.unlink(path)
                    files.pop()
                    samples.pop()
                raise file.error from error
        finally:
            os.close(fd)
    finally:
        demuxer.close()
    assert source.next is not None
    return source.next


def _mux(demuxer: Any, video: Any, source: _SessionSource, file: _WholeWrites, samples: list[int]) -> None:
    # Each packet is held until the next one comes, so that it lasts until
    # then; the last lasts until the session ended.
    muxer = av.open(file, "w", format="mp4", container_options=MUXER_OPTIONS)
    try:
        stream = _output_stream(muxer, video)
        clock = SampleClock()
        held: Any = None
        held_time = 0
        for packet in demuxer.demux(video):
            if packet.size == 0:  # the demuxer's own end marker
                continue
            time = clock.tick(source.arrival(packet.pos))
            packet.stream = stream
            packet.pts = packet.dts = _in_time_base(time, packet)
            if held is not None:
                _set_duration(held, time - held_time)
                muxer.mux(held)
                samples[-1] += 1
            held, held_time = packet, time
        if held is not None:
            _set_duration(held, clock.lasting_until(source.end))
            muxer.mux(held)
            samples[-1] += 1
    finally:
        muxer.close()  # the last fragment, and the end of the file


def _in_time_base(ticks: int, packet: Any) -> int:
    """`ticks` of the recording's clock in the packet's own time base (the
    demuxer's 1/1200000 s: a whole number of them per tick)."""
    return int(round(ticks * TICK / packet.time_base))


def _set_duration(packet: Any, ticks: int) -> None:
    """How long a sample lasts in the file. PyAV 10 cannot set it: its
    packets keep the demuxer's one tick, which only the file's last sample
    shows, since the muxer times every other one by the next."""
    try:
        packet.duration = _in_time_base(ticks, packet)
    except AttributeError:  # not writable before PyAV 11
        pass


def _output_stream(muxer: Any, template: Any) -> Any:
    """A stream of the muxer that takes the demuxer's packets as they are.
    PyAV 10 copies a stream with add_stream(template=...); later versions
    with add_stream_from_template(), told to keep the template's own codec
    (a build of FFmpeg may have no H.264 encoder)."""
    copy = getattr(muxer, "add_stream_from_template", None)
    if copy is None:
        return muxer.add_stream(template=template)
    try:
        return copy(template, opaque=True)
    except TypeError:  # from before its `opaque` argument
        return copy(template)


def _cut_to_whole_fragments(fd: int, path: str) -> bool:
    """Cuts a file whose writing failed (a full disk) back to its last whole
    box, so that a fragment cut short does not end it: it then plays to its
    end without a decoder's complaint. True when a fragment is left."""
    written = os.fstat(fd)
    if not stat.S_ISREG(written.st_mode):
        return True  # a pipe or a device: what went out is out
    reader = os.open(path, os.O_RDONLY | os.O_CLOEXEC)  # the writer's descriptor cannot read
    try:
        read = os.fstat(reader)
        if (read.st_dev, read.st_ino) != (written.st_dev, written.st_ino):
            return True  # replaced meanwhile: not ours to cut
        at = whole = 0
        fragments = False
        while at + 8 <= written.st_size:
            header = os.pread(reader, 16, at)
            length, kind = int.from_bytes(header[:4], "big"), header[4:8]
            if length == 1 and len(header) == 16:  # a 64-bit size follows the type
                length = int.from_bytes(header[8:16], "big")
            if length < 8 or at + length > written.st_size:
                break
            at += length
            if kind != b"moof":  # a fragment's header is whole only with its data
                whole = at
                fragments = fragments or kind == b"mdat"
    finally:
        os.close(reader)
    os.ftruncate(fd, whole)
    return fragments
