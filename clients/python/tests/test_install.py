"""The package installed as the README says, in an application folder beside
a fresh copy of the project in which nothing was built: the offline recipe's
commands run exactly as written, then the README's example runs with what
they installed, recording included. The online commands need the package
index, which the tests do not reach."""

import os
import re
import subprocess

from conftest import HERE, REPOSITORY
from mp4_checks import decode

README = (HERE.parent / "README.md").read_text()


def fresh_copy(destination):
    """The library's files as a clone has them (tracked, or new and not
    ignored), links kept as links: nothing built, no cache."""
    listed = subprocess.run(
        ["git", "ls-files", "--cached", "--others", "--exclude-standard", "-z", "clients/python", "LICENSE"],
        cwd=REPOSITORY, capture_output=True, check=True,
    ).stdout.decode().split("\0")
    for name in filter(None, listed):
        source, target = REPOSITORY / name, destination / name
        if not os.path.lexists(source):
            continue  # deleted in the work tree
        target.parent.mkdir(parents=True, exist_ok=True)
        if source.is_symlink():
            os.symlink(os.readlink(source), target)
        else:
            target.write_bytes(source.read_bytes())


def block_after(marker):
    return re.search(re.escape(marker) + r"\n```sh\n(.*?)```", README, re.S).group(1)


def first_python_block():
    return re.search(r"```python\n(.*?)```", README, re.S).group(1)


def test_the_readme_example_is_15_lines():
    assert len(first_python_block().rstrip().split("\n")) <= 15


def test_the_offline_recipe_installs_a_package_that_records_in_an_application_beside_the_project(program, tmp_path):
    project, app = tmp_path / "iphone-screen", tmp_path / "my-app"
    fresh_copy(project)
    (project / "build").mkdir()
    os.symlink(program, project / "build" / "iphone-screen-sim")  # the program, built elsewhere
    app.mkdir()
    for command in block_after("<!-- offline-install -->").strip().split("\n"):
        done = subprocess.run(["bash", "-c", command], cwd=app, capture_output=True, text=True, timeout=600)
        assert done.returncode == 0, f"{command}\n{done.stdout}\n{done.stderr}"

    (app / "example.py").write_text(first_python_block())
    python = app / ".venv" / "bin" / "python"
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    # One file: the encoder's effort fixed, so that a loaded test machine
    # starts no session of the same size (docs/protocol.md).
    env["IPHONE_SCREEN_SIM_SCENARIO"] = "effort=fixed"
    ran = subprocess.run([str(python), "example.py"], cwd=app, capture_output=True, text=True, timeout=120, env=env)
    assert ran.returncode == 0, ran.stderr
    lines = ran.stdout.splitlines()
    assert lines[:2] == ["screenshot saved: True", "1170x2532"]
    assert lines[2].startswith("RecordingResult(files=['screen.mp4'], frames=")
    assert (app / "screen.png").read_bytes()[:4] == b"\x89PNG"
    errors, frames = decode(app / "screen.mp4")
    assert errors == "" and frames >= 100

    shown = subprocess.run(
        [str(python), "-c", SHOW_INSTALLED, str(project / "clients" / "python" / "README.md")],
        cwd=app, capture_output=True, text=True, timeout=60, env=env, check=True,
    ).stdout.splitlines()
    assert shown[0].startswith(str(app / ".venv")), "imported from the environment, not the project"
    version = (REPOSITORY / "VERSION").read_text().strip()
    assert shown[1:] == [version, version, "MIT", "README as long description", "LICENSE", "py.typed"]


# What the installed package says of itself: where it is imported from, its
# version and its metadata's, its license, its long description, and the
# files it carries.
SHOW_INSTALLED = """
import importlib.metadata, sys, iphone_screen
print(iphone_screen.__file__)
meta = importlib.metadata.metadata("iphone-screen")
print(iphone_screen.__version__)
print(meta["Version"])
print(meta["License"])
print("README as long description" if meta.get_payload().strip() == open(sys.argv[1]).read().strip() else "other")
files = [str(f) for f in importlib.metadata.files("iphone-screen")]
print("LICENSE" if any(f.endswith(".dist-info/LICENSE") for f in files) else "no LICENSE")
print("py.typed" if "iphone_screen/py.typed" in files else "no py.typed")
"""
