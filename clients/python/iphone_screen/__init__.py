"""Starts iphone-screen as a child process and gives its messages, encoder
sessions, screenshot answers and error report to a Python program.

    with iphone_screen.start("build/iphone-screen-sim") as screen:
        print(screen.screenshot("screen.png", timeout=10))
        for message in screen:
            ...
"""

from .avc import annex_b_parameter_sets, annex_b_sample, codec_string, parameter_sets
from .messages import CONFIGURATION, DELTA_FRAME, KEY_FRAME, PNG, SIZE, Message, MessageSplitter, Session
from .screen import IphoneScreen, ProgramEnded, ProgramError, start

__all__ = [
    "CONFIGURATION",
    "DELTA_FRAME",
    "KEY_FRAME",
    "PNG",
    "SIZE",
    "IphoneScreen",
    "Message",
    "MessageSplitter",
    "ProgramEnded",
    "ProgramError",
    "Session",
    "annex_b_parameter_sets",
    "annex_b_sample",
    "codec_string",
    "parameter_sets",
    "start",
]
