"""The messages on iphone-screen's standard output: a 4-byte big-endian length
(type byte and payload), the type, the payload."""

from __future__ import annotations

import json
from dataclasses import dataclass, field
from typing import Any, Optional, TypedDict, Union

from .avc import annex_b_parameter_sets, annex_b_sample, codec_string, parameter_sets
from .protocol import MESSAGE_LENGTH_BYTES, MESSAGE_NAMES, SAMPLE_TYPES, MessageType

# The names these had before MessageType, kept for parents that use them.
CONFIGURATION = MessageType.CONFIGURATION
KEY_FRAME = MessageType.KEY_FRAME
DELTA_FRAME = MessageType.DELTA_FRAME
SIZE = MessageType.SIZE
PNG = MessageType.PNG

# No message comes near this: the largest is a key frame, a fraction of a raw
# frame, and a png answer holds at most a 1 MiB path escaped as JSON. A length
# beyond it is a stream that has lost its framing, and buffering up to it would
# let one bad length hold gigabytes.
MAX_MESSAGE_LENGTH = MESSAGE_LENGTH_BYTES


class PngAnswer(TypedDict):
    png: str
    ok: bool


@dataclass(eq=False)
class Session:
    """One encoder session: opened by a size message, ready for a decoder once
    its configuration record has come."""

    index: int
    width: int
    height: int
    configuration: Optional[bytes] = None
    codec: Optional[str] = None  # WebCodecs' `avc1.ppccll`, in lower case as every parent gives it
    length_size: int = 4

    def configure(self, record: bytes) -> None:
        self.configuration = record
        try:
            self.codec = codec_string(record)
            self.length_size = parameter_sets(record)[0]
        except ValueError:
            self.codec = None

    def annex_b_header(self) -> bytes:
        """The session's SPS and PPS as Annex-B, what a `.h264` stream starts with."""
        if self.configuration is None:
            raise ValueError("the session's configuration has not come")
        return annex_b_parameter_sets(self.configuration)


@dataclass(eq=False)
class Message:
    type: Union[MessageType, int]
    payload: bytes
    time: float  # seconds of time.monotonic() when the bytes that completed it were read
    session: Optional[Session]  # the session it belongs to; for a size message, the one it opens
    # For png messages: {"png": PATH, "ok": BOOL}, or None for one that is no
    # answer (it answers nobody).
    png: Optional[PngAnswer] = field(default=None)

    @property
    def name(self) -> str:
        return MESSAGE_NAMES.get(self.type, "unknown")

    @property
    def is_sample(self) -> bool:
        return self.type in SAMPLE_TYPES

    @property
    def is_key(self) -> bool:
        return self.type == MessageType.KEY_FRAME

    def annex_b(self) -> bytes:
        """The sample as Annex-B. A key frame brings its session's parameter
        sets along, so that a file of these from the first key frame on
        (rotations included) is a stream `.h264` readers decode."""
        if not self.is_sample:
            raise TypeError(f"a {self.name} message is not a sample")
        length_size = self.session.length_size if self.session else 4
        sample = annex_b_sample(self.payload, length_size)
        if self.is_key and self.session is not None and self.session.configuration is not None:
            return self.session.annex_b_header() + sample
        return sample


def parse_json(payload: bytes) -> Optional[dict[str, Any]]:
    """A JSON object, or None for anything else. Nesting deep enough to
    exhaust the parser's recursion is anything else too."""
    try:
        value = json.loads(payload.decode("utf-8", errors="surrogateescape"))
    except (ValueError, RecursionError):
        return None
    return value if isinstance(value, dict) else None


def parse_size(payload: bytes) -> tuple[int, int]:
    """`{"width":W,"height":H}`: each a positive integer, or 0 where it is not
    one. A size that cannot be read still opens a session (of unknown size),
    so that its configuration and samples are not taken for the session
    before it."""
    size = parse_json(payload) or {}
    width, height = (size.get(name) for name in ("width", "height"))
    return _dimension(width), _dimension(height)


def _dimension(value: object) -> int:
    return value if isinstance(value, int) and type(value) is not bool and value > 0 else 0


def parse_png(payload: bytes) -> Optional[PngAnswer]:
    """`{"png":PATH,"ok":BOOL}`, or None for a message that is no answer."""
    answer = parse_json(payload)
    if answer is None or not isinstance(answer.get("png"), str) or not isinstance(answer.get("ok"), bool):
        return None
    return PngAnswer(png=answer["png"], ok=answer["ok"])


class MessageSplitter:
    """Splits the bytes read from the program into (type, payload) pairs as
    they arrive. A length of 0 (no type byte, so nothing to skip to) or beyond
    MAX_MESSAGE_LENGTH breaks the stream: `broken` is set, `problem` says why,
    and nothing more comes out."""

    def __init__(self, max_length: int = MAX_MESSAGE_LENGTH) -> None:
        self._buffer = bytearray()
        self._max_length = max_length
        self.broken = False
        self.problem: Optional[str] = None

    def push(self, data: bytes) -> list[tuple[int, bytes]]:
        if self.broken:
            return []
        self._buffer += data
        messages: list[tuple[int, bytes]] = []
        at = 0
        while len(self._buffer) - at >= 4:
            length = int.from_bytes(self._buffer[at : at + 4], "big")
            if length == 0 or length > self._max_length:
                self.broken = True
                beyond = " (no type byte)" if length == 0 else f", beyond {self._max_length}"
                self.problem = f"a message length of {length}{beyond}"
                self._buffer = bytearray()
                return messages
            if len(self._buffer) - at < 4 + length:
                break
            messages.append((self._buffer[at + 4], bytes(self._buffer[at + 5 : at + 4 + length])))
            at += 4 + length
        del self._buffer[:at]
        return messages

    @property
    def pending(self) -> int:
        """Bytes of a message not yet whole."""
        return len(self._buffer)
