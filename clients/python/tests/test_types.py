"""The library's type hints, as a parent checking its own code with mypy
--strict sees them: the package checks clean, and so does a parent that uses
the reasons, the exit result and a recording."""

import os
import subprocess
import sys

from conftest import HERE

TYPED_PARENT = '''
from typing import Optional

import iphone_screen
from iphone_screen import ExitResult, Message, MessageType, Reason, ScreenEnded


def watch(program: str) -> Optional[Reason]:
    with iphone_screen.start(program, args=["--name", "iPhone"], max_queued=3) as screen:
        saved: bool = screen.screenshot("screen.png", timeout=5.0)
        recording = screen.record("screen.mp4")
        try:
            for message in screen:
                kind: int = message.type
                if message.type == MessageType.SIZE and message.session is not None:
                    width: int = message.session.width
                if message.is_sample:
                    chunk: bytes = message.annex_b()
                    seconds: float = message.time
        except ScreenEnded as ending:
            if ending.reason == "unplugged":
                return ending.reason
        files: list[str] = recording.stop().files
        dropped: int = screen.dropped
    result: Optional[ExitResult] = screen.exit_result
    return result.reason if result is not None else None
'''


def mypy(*arguments, cwd):
    env = {**os.environ, "MYPYPATH": str(HERE.parent)}  # where a parent's import finds the package
    command = [sys.executable, "-m", "mypy", "--config-file", str(HERE.parent / "pyproject.toml"), *arguments]
    return subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True, timeout=300)


def test_the_package_checks_with_mypy_strict():
    checked = mypy("iphone_screen", cwd=HERE.parent)  # its settings are in pyproject.toml
    assert checked.returncode == 0, checked.stdout


def test_a_typed_parent_checks_with_mypy_strict(tmp_path):
    (tmp_path / "parent.py").write_text(TYPED_PARENT)
    checked = mypy("--strict", "parent.py", cwd=tmp_path)
    assert checked.returncode == 0, checked.stdout


def test_a_parent_that_mixes_up_the_types_is_caught(tmp_path):
    (tmp_path / "parent.py").write_text(
        "import iphone_screen\n"
        "def reason(error: iphone_screen.ProgramError) -> None:\n"
        "    if error.reason == 'unpluged':\n"  # not a reason
        "        pass\n"
        "saved: str = iphone_screen.start('p').screenshot('a.png')\n"
    )
    checked = mypy("--strict", "--strict-equality", "parent.py", cwd=tmp_path)
    assert checked.returncode == 1
    assert 'Incompatible types in assignment (expression has type "bool", variable has type "str")' in checked.stdout
    assert "Non-overlapping equality check" in checked.stdout
