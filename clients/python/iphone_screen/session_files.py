"""The files of a recording: one per encoder session, named as every recorder
of the program names them (protocol/protocol.json, "recording"), and opened
so that a named pipe nothing reads fails instead of waiting."""

from __future__ import annotations

import os


def session_path(path: str, number: int) -> str:
    """The file of the recording's `number`-th session (counted from 1): the
    path asked for, then STEM-n.SUFFIX beside it, from the last component of
    the path. SUFFIX starts at its last dot, except that a name whose only
    dot is its first character (a hidden file's) has none: out.d/screen.mp4
    gives out.d/screen-2.mp4, out.d/screen gives out.d/screen-2."""
    if number == 1:
        return path
    folder, separator, name = path.rpartition(os.sep)
    dot = name.rfind(".")
    stem, suffix = (name, "") if dot <= 0 else (name[:dot], name[dot:])
    return f"{folder}{separator}{stem}-{number}{suffix}"


def open_for_writing(path: str) -> int:
    """Opens (creating or emptying) `path` for writing and returns its
    descriptor, in blocking mode. The open itself does not wait: a named pipe
    that nothing reads fails here (ENXIO) instead of holding the recording
    until a reader comes."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NONBLOCK | os.O_CLOEXEC, 0o666)
    os.set_blocking(fd, True)
    return fd
