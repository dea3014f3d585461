"""The constants every language takes from protocol/protocol.json are the
ones protocol/generate.py writes from it."""

import subprocess
import sys
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parents[2]


def test_the_generated_constants_are_those_the_description_gives():
    done = subprocess.run(
        [sys.executable, str(REPOSITORY / "protocol" / "generate.py"), "--check"],
        capture_output=True, text=True, timeout=60,
    )
    assert done.returncode == 0, done.stderr
