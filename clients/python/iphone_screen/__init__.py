"""Starts iphone-screen as a child process and gives its messages, encoder
sessions, screenshot answers, recordings and error report to a Python
program.

    with iphone_screen.start("build/iphone-screen-sim") as screen:
        print(screen.screenshot("screen.png", timeout=10))
        for message in screen:
            ...
"""

from .avc import annex_b_parameter_sets, annex_b_sample, codec_string, parameter_sets
from .errors import ExitResult, ProgramEnded, ProgramError, ScreenEnded
from .messages import (
    CONFIGURATION,
    DELTA_FRAME,
    KEY_FRAME,
    MAX_MESSAGE_LENGTH,
    PNG,
    SIZE,
    Message,
    MessageSplitter,
    PngAnswer,
    Session,
)
from .protocol import VERSION, MessageType, Reason
from .recording import Recording, RecordingResult
from .screen import IphoneScreen, start

__version__ = VERSION

__all__ = [
    "CONFIGURATION",
    "DELTA_FRAME",
    "KEY_FRAME",
    "MAX_MESSAGE_LENGTH",
    "PNG",
    "SIZE",
    "ExitResult",
    "IphoneScreen",
    "Message",
    "MessageSplitter",
    "MessageType",
    "PngAnswer",
    "ProgramEnded",
    "ProgramError",
    "Reason",
    "Recording",
    "RecordingResult",
    "ScreenEnded",
    "Session",
    "__version__",
    "annex_b_parameter_sets",
    "annex_b_sample",
    "codec_string",
    "parameter_sets",
    "start",
]
