"""Every case of the conformance corpus (protocol/conformance/cases.json),
replayed through the library with the corpus's own child in the place of the
program: the messages, sessions, screenshot answers and ending are the ones
every parent of the program gives."""

import json
import threading
import time

import pytest

import iphone_screen
from conftest import REPOSITORY

CORPUS = REPOSITORY / "protocol" / "conformance"
CASES = json.loads((CORPUS / "cases.json").read_text())["cases"]

# Guards against a hang only: every case ends within a second or two.
HANG = 60


def ask_in_order(screen, paths):
    """Asks for each screenshot from a thread of its own (screenshot() waits
    for its answer), each once the one before is queued: the child answers
    in the order it reads. Returns each request's outcome as the corpus
    names it, once known."""
    outcomes = [None] * len(paths)
    askers = []

    def ask(index, path):
        try:
            outcomes[index] = screen.screenshot(path, timeout=HANG)
        except RuntimeError:  # a later answer came first
            outcomes[index] = "passed-over"
        except iphone_screen.ScreenEnded:
            outcomes[index] = "ended"

    for index, path in enumerate(paths):
        asker = threading.Thread(target=ask, args=(index, path), daemon=True)
        asker.start()
        askers.append(asker)
        deadline = time.monotonic() + HANG
        while screen._child.commands.waiting <= index and asker.is_alive():  # queued (or already settled)
            assert time.monotonic() < deadline
            time.sleep(0.001)

    def settled():
        for asker in askers:
            asker.join(HANG)
        return outcomes

    return settled


@pytest.mark.parametrize("name", sorted(CASES))
def test_the_library_reads_each_child_of_the_corpus_as_every_parent_does(name):
    case = CASES[name]
    parent, expect = case["parent"], case["expect"]
    screen = iphone_screen.start(CORPUS / "child.py", args=[name], max_queued=1 << 30)  # no sample dropped
    settled = ask_in_order(screen, parent.get("screenshots", []))
    close_after = parent.get("closeInputAfterMessages")
    messages = []
    try:
        if close_after == 0:
            screen.close(HANG)
        for message in screen:
            messages.append(message)
            if len(messages) == close_after:
                screen.close(HANG)
    except iphone_screen.ProgramError:
        pass  # its reason is compared below
    screen.wait(HANG)
    screen.close(HANG)

    assert [message.name for message in messages] == expect["messages"]
    sizes = [message.session for message in messages if message.name == "size"]
    assert [[session.width, session.height, session.codec] for session in sizes] == expect["sessions"]
    if "screenshots" in expect:
        assert settled() == expect["screenshots"]
    ending = screen.exit_result
    error = ending.error
    assert (ending.reason, error and error.kind, error and error.kind and error.detail) == (
        expect["reason"],
        expect["kind"],
        expect["detail"],
    )

