"""Screenshot paths that the program would not read back as exactly one line
holding exactly that path are refused before anything is sent, since a path
run as something else, or not run, pairs every later answer wrongly."""

import pathlib

import pytest

from iphone_screen.commands import MAX_LINE, screenshot_line

REFUSED = [
    pytest.param("a.png\npng b.png", id="line feed"),
    pytest.param("a.png\r", id="final carriage return"),
    pytest.param(b"a.png\r", id="final carriage return, bytes"),
    pytest.param("x" * (MAX_LINE - 3), id="a line 1 byte over 1 MiB"),
    pytest.param("é" * ((MAX_LINE - 4) // 2 + 1), id="2 bytes over 1 MiB once encoded"),
    pytest.param(b"caf\xe9.png", id="bytes that are not UTF-8"),
    pytest.param("caf\udce9.png", id="surrogate-escaped str"),
    pytest.param("\ud800.png", id="lone surrogate"),
]


@pytest.mark.parametrize("path", REFUSED)
def test_a_path_the_program_would_not_read_back_is_refused(path):
    with pytest.raises(ValueError):
        screenshot_line(path)


@pytest.mark.parametrize(
    "path, line",
    [
        ("a\rb.png", b"png a\rb.png\n"),
        ("caf\u00e9 \U0001f600.png", "png caf\u00e9 \U0001f600.png\n".encode()),
        (b"caf\xc3\xa9.png", b"png caf\xc3\xa9.png\n"),
        (pathlib.Path("shots") / "a.png", b"png shots/a.png\n"),
        ("x" * (MAX_LINE - 4), b"png " + b"x" * (MAX_LINE - 4) + b"\n"),
    ],
    ids=["carriage return inside", "UTF-8", "UTF-8 bytes", "pathlib", "exactly 1 MiB with the command"],
)
def test_a_path_goes_out_as_one_line(path, line):
    assert screenshot_line(path) == line


@pytest.mark.parametrize("path", [None, 3])
def test_a_path_that_is_not_a_path_is_a_type_error(path):
    with pytest.raises(TypeError):
        screenshot_line(path)
