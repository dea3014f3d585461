"""The messages on iphone-screen's standard output: a 4-byte big-endian length
(type byte and payload), the type, the payload."""

from __future__ import annotations

import json
from dataclasses import dataclass, field
from typing import Optional

from .avc import annex_b_parameter_sets, annex_b_sample, codec_string, parameter_sets

CONFIGURATION = 1
KEY_FRAME = 2
DELTA_FRAME = 3
SIZE = 16
PNG = 18

NAMES = {CONFIGURATION: "configuration", KEY_FRAME: "keyFrame", DELTA_FRAME: "deltaFrame", SIZE: "size", PNG: "png"}


@dataclass(eq=False)
class Session:
    """One encoder session: opened by a size message, ready for a decoder once
    its configuration record has come."""

    index: int
    width: int
    height: int
    configuration: Optional[bytes] = None
    codec: Optional[str] = None  # WebCodecs' `avc1.PPCCLL`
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
    type: int
    payload: bytes
    time: float  # time.monotonic() when the bytes that completed it were read
    session: Optional[Session]  # for a size message, the session it opens
    png: Optional[dict] = field(default=None)  # for png messages: {"png": PATH, "ok": BOOL}

    @property
    def name(self) -> str:
        return NAMES.get(self.type, "unknown")

    @property
    def is_sample(self) -> bool:
        return self.type in (KEY_FRAME, DELTA_FRAME)

    @property
    def is_key(self) -> bool:
        return self.type == KEY_FRAME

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


def parse_json(payload: bytes) -> Optional[dict]:
    try:
        value = json.loads(payload.decode("utf-8", errors="surrogateescape"))
    except ValueError:
        return None
    return value if isinstance(value, dict) else None


class MessageSplitter:
    """Splits the bytes read from the program into (type, payload) pairs as
    they arrive."""

    def __init__(self) -> None:
        self._buffer = bytearray()
        self.broken = False

    def push(self, data: bytes) -> list[tuple[int, bytes]]:
        if self.broken:
            return []
        self._buffer += data
        messages = []
        at = 0
        while len(self._buffer) - at >= 4:
            length = int.from_bytes(self._buffer[at : at + 4], "big")
            if length == 0:
                # Without a type byte there is no message to skip to.
                self.broken = True
                break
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
