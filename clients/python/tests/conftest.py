import os
import pathlib
import re
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
REPOSITORY = HERE.parents[2]
sys.path.insert(0, str(HERE.parent))

import iphone_screen  # noqa: E402 - from the folder above

# The simulated phone built by scripts/test, or another build named by
# IPHONE_SCREEN_PROGRAM.
PROGRAM = os.environ.get("IPHONE_SCREEN_PROGRAM", str(REPOSITORY / "build" / "iphone-screen-sim"))


@pytest.fixture
def program():
    return PROGRAM


@pytest.fixture
def scenario():
    # The simulated phone as `words` script it, with its encoder's effort
    # fixed unless they say otherwise: on a loaded test machine the program
    # would otherwise start sessions of the same size (docs/protocol.md, "When
    # the machine is too slow"), and recordings of more than one file, which
    # the tests here do not script.
    def environment(words: str) -> dict:
        effort = "" if re.search(r"(^|\s)effort=", words) else " effort=fixed"
        return {**os.environ, "IPHONE_SCREEN_SIM_SCENARIO": words + effort}

    return environment


def fake(code: str, **options) -> iphone_screen.IphoneScreen:
    """A stand-in program written in Python, with `frame(kind, payload)` to
    write a message and `out` its standard output."""
    prelude = (
        "import os, sys, time\n"
        "out = sys.stdout.buffer\n"
        "def frame(kind, payload=b''):\n"
        "    out.write((len(payload) + 1).to_bytes(4, 'big') + bytes([kind]) + payload); out.flush()\n"
    )
    return iphone_screen.start(sys.executable, args=["-c", prelude + code], **options)
