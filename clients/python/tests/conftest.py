import os
import pathlib
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
REPOSITORY = HERE.parents[2]
sys.path.insert(0, str(HERE.parent))

# The simulated phone built by scripts/test, or another build named by
# IPHONE_SCREEN_PROGRAM.
PROGRAM = os.environ.get("IPHONE_SCREEN_PROGRAM", str(REPOSITORY / "build" / "iphone-screen-sim"))


@pytest.fixture
def program():
    return PROGRAM


@pytest.fixture
def scenario():
    def environment(words: str) -> dict:
        return {**os.environ, "IPHONE_SCREEN_SIM_SCENARIO": words}

    return environment
