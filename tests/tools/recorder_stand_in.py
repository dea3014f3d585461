#!/usr/bin/env python3
"""A stand-in for iphone-screen that the recorder's tests start in its place,
for what the program does not do on demand. It sends the first encoder
session of the conformance corpus's recording (64x48), then:

    recorder_stand_in.py big-first BYTES DELTAS REPORT
        a key frame of BYTES bytes (the recorded one, then filler data), then
        the recorded delta frame DELTAS times, as fast as its output takes
        them; then reads its input to its end and exits with status 0,
        after writing into the file REPORT how many samples it sent and how
        many keyframe lines it read. A parent that stopped reading would
        hold it in a write (the deltas are more than a pipe holds), and
        REPORT would never be written.

    recorder_stand_in.py deaf
        the recorded key frame, then runs on without ever reading its input,
        until it is killed.
"""

import os
import sys
import time
from pathlib import Path

RECORDED = Path(__file__).resolve().parents[2] / "protocol" / "conformance" / "recorded.bin"


def messages() -> list[bytes]:
    data = RECORDED.read_bytes()
    out, at = [], 0
    while at < len(data):
        length = int.from_bytes(data[at : at + 4], "big")
        out.append(data[at : at + 4 + length])
        at += 4 + length
    return out


def framed(code: int, payload: bytes) -> bytes:
    return (len(payload) + 1).to_bytes(4, "big") + bytes([code]) + payload


def write_all(data: bytes) -> None:
    view = memoryview(data)
    while view:
        view = view[os.write(1, view) :]


def main() -> None:
    size, configuration, key_frame, delta_frame = messages()[:4]
    write_all(size + configuration)
    if sys.argv[1] == "deaf":
        write_all(key_frame)
        while True:
            time.sleep(3600)
    key_bytes, deltas, report = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    # The recorded key frame's NAL units, then one filler NAL unit (type 12)
    # up to the size asked for: a key frame that still decodes.
    sample = key_frame[5:]
    filler = key_bytes - len(sample) - 4
    sample += filler.to_bytes(4, "big") + b"\x0c" + b"\xff" * (filler - 2) + b"\x80"
    write_all(framed(2, sample))
    for _ in range(deltas):
        write_all(delta_frame)
    asked = sys.stdin.buffer.read().count(b"keyframe\n")
    Path(report).write_text(f"sent {1 + deltas} samples, read {asked} keyframe lines")
    os._exit(0)


if __name__ == "__main__":
    main()
