"""The package as pip installs it: into a virtual environment, offline with
Debian's setuptools, then used by a parent in a folder of its own."""

import shutil
import subprocess
import sys

from conftest import HERE

PARENT = """
import os, sys
import iphone_screen

assert not iphone_screen.__file__.startswith(sys.argv[2]), iphone_screen.__file__
scenario = {"IPHONE_SCREEN_SIM_SCENARIO": "sizes=64x64 startDelay=1"}
with iphone_screen.start(sys.argv[1], env={**os.environ, **scenario}) as screen:
    recording = screen.record("screen.mp4")  # both before the first frame
    print("screenshot", screen.screenshot("shot.png", timeout=30))
    names = []
    for message in screen:
        names.append(message.name)
        if message.is_sample and names.count("keyFrame") + names.count("deltaFrame") == 10:
            break
    print("files", recording.stop().files)
print("names", names[:4])
print("typed", os.path.exists(os.path.join(os.path.dirname(iphone_screen.__file__), "py.typed")))
"""


def test_pip_installs_the_package_into_a_venv_and_a_parent_elsewhere_uses_it(program, tmp_path):
    source = tmp_path / "source"  # a copy, so that the build leaves nothing in the repository
    shutil.copytree(HERE.parent, source, ignore=shutil.ignore_patterns("tests", "__pycache__", "build", "*.egg-info"))
    venv = tmp_path / "venv"
    # The system's site packages bring Debian's wheel (for setuptools' build) and python3-av (for recording).
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=120)
    subprocess.run(
        [str(venv / "bin" / "pip"), "install", "--quiet", "--no-build-isolation", "--no-index", str(source)],
        check=True, timeout=300, capture_output=True,
    )
    parent = tmp_path / "app"
    parent.mkdir()
    (parent / "parent.py").write_text(PARENT)
    printed = subprocess.run(
        [str(venv / "bin" / "python"), "parent.py", program, str(HERE.parent)],
        cwd=parent, capture_output=True, text=True, timeout=120,
    )
    assert printed.returncode == 0, printed.stderr
    assert printed.stdout.splitlines() == [
        "screenshot True",
        "files ['screen.mp4']",
        "names ['png', 'size', 'configuration', 'keyFrame']",
        "typed True",
    ]
    assert (parent / "shot.png").read_bytes()[:4] == b"\x89PNG"
