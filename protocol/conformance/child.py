#!/usr/bin/env python3
"""A stand-in for iphone-screen that replays one case of the conformance
corpus (cases.json): it reads the command lines the case waits for, writes
the case's stream on standard output and its text on standard error, and
ends as the case says. Every parent's tests start it as they would start the
program:

    protocol/conformance/child.py CASE
"""

import json
import os
import signal
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent


def recorded_messages() -> list[bytes]:
    """The messages of recorded.bin (iphone-screen-sim, 64x48 then 48x64), whole."""
    data = (HERE / "recorded.bin").read_bytes()
    messages, at = [], 0
    while at < len(data):
        length = int.from_bytes(data[at : at + 4], "big")
        messages.append(data[at : at + 4 + length])
        at += 4 + length
    return messages


def framed(code: int, payload: bytes) -> bytes:
    return (len(payload) + 1).to_bytes(4, "big") + bytes([code]) + payload


def stream(parts: list[dict]) -> bytes:
    recorded = recorded_messages()
    out = bytearray()
    for part in parts:
        if "recorded" in part:
            first, last = part["recorded"]
            piece = b"".join(recorded[first : last + 1])
        elif "hex" in part:
            piece = bytes.fromhex(part["hex"])
        else:
            payload = part["text"].encode() if "text" in part else bytes.fromhex(part.get("payloadHex", ""))
            piece = framed(part["type"], payload)
        out += piece[: part["cutAt"]] if "cutAt" in part else piece
    return bytes(out)


def write_all(fd: int, data: bytes) -> None:
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view) :]


def main() -> None:
    case = json.loads((HERE / "cases.json").read_text())["cases"][sys.argv[1]]["child"]
    for _ in range(case.get("reads", 0)):
        sys.stdin.buffer.readline()
    write_all(1, stream(case.get("stdout", [])))
    if case.get("closeStdout"):
        os.close(1)
    time.sleep(case.get("pauseBeforeStderr", 0))
    write_all(2, case.get("stderr", "").encode())
    if case.get("waitForEndOfInput"):
        while sys.stdin.buffer.read(65536):
            pass
    if case.get("hold"):
        # Runs on, writing nothing, until the parent kills it.
        while True:
            time.sleep(3600)
    ending = case.get("exit", 0)
    if isinstance(ending, str):
        os.kill(os.getpid(), getattr(signal, ending))
        time.sleep(10)
    os._exit(ending)


if __name__ == "__main__":
    main()
