"""The parent shown in the library's README: records a rotation to a file that ffmpeg
decodes without a complaint, and takes a screenshot."""

import re
import subprocess
import sys

from conftest import HERE, REPOSITORY

EXAMPLE = HERE.parent / "examples" / "record.py"


def test_the_readme_shows_the_example_parent_as_it_is():
    code = EXAMPLE.read_text()
    assert "```python\n" + code + "```\n" in (HERE.parent / "README.md").read_text()
    assert len(code.rstrip().split("\n")) <= 30


def test_the_example_parent_records_a_rotation_that_decodes_and_a_screenshot(program, scenario, tmp_path):
    video, shot = tmp_path / "screen.h264", tmp_path / "screen.png"
    env = {**scenario("sizes=1170x2532,2532x1170@30"), "PYTHONPATH": str(HERE.parent)}
    printed = subprocess.run(
        [sys.executable, str(EXAMPLE), program, str(video), str(shot), "2"],
        env=env, capture_output=True, text=True, timeout=60, check=True,
    ).stdout
    assert printed.startswith("size 1170x2532\n")
    assert "size 2532x1170\n" in printed
    assert f"screenshot {shot}: True\n" in printed
    recorded = int(re.search(r"recorded (\d+) frames", printed).group(1))
    assert shot.read_bytes()[1:4] == b"PNG"

    decoded = subprocess.run(["ffmpeg", "-v", "error", "-i", str(video), "-f", "null", "-"], capture_output=True, text=True)
    assert (decoded.returncode, decoded.stderr) == (0, "")
    frames = subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "frame=width,height", "-of", "csv=p=0", str(video)],
        capture_output=True, text=True, check=True,
    ).stdout.split()
    assert len(frames) == recorded, "every sample written decodes to a frame"
    assert (frames[0], frames[-1]) == ("1170,2532", "2532,1170")
