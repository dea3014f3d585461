"""The child process and its three pipes, served by one thread that waits on
all of them at once: it reads standard output and standard error as they
come, writes queued commands when standard input has room, and stops reading
shortly after the program has exited even when another process (a grandchild
that inherited the pipes) keeps them open. A program that closes its
standard output and runs on is at its end: it is killed after a grace.

Nothing on this thread waits on anything but the pipes: what it hands on
(messages, samples for recordings) is only queued."""

from __future__ import annotations

import os
import selectors
import subprocess
import threading
import time
from dataclasses import dataclass
from typing import Callable, Mapping, Optional, Sequence

from .commands import Commands
from .protocol import CLOSED_OUTPUT_GRACE_MS, OUTPUT_GRACE_MS

# How long output may still come after the program has exited. What it wrote
# is in the pipe by then and is read in microseconds; only a grandchild
# holding the pipe open keeps end of file away, and it is not waited for.
EXIT_GRACE = OUTPUT_GRACE_MS / 1000

# How long a program that closed its standard output has to exit. Its report
# may still come on standard error meanwhile; a program that runs on after
# closing the stream would otherwise hold the parent's iterator for ever.
CLOSED_OUTPUT_GRACE = CLOSED_OUTPUT_GRACE_MS / 1000

# The report is one line; the rest of standard error is read and dropped.
STDERR_KEPT = 1 << 16


class BrokenStream(Exception):
    """Standard output cannot be read as messages any more."""


@dataclass(frozen=True)
class Exit:
    returncode: Optional[int]  # negative: the signal; None when it could not be reaped
    stderr: bytes  # the start of standard error
    broken: Optional[str]  # why standard output stopped being read as messages
    killed: bool  # killed by kill(): close()'s timeout
    output_closed: bool  # it closed its standard output and ran on past the grace, so it was killed


class Child:
    """Starts `argv`; `on_output(data, time)` gets standard output as read,
    on the thread, and may raise BrokenStream (or anything) to stop reading,
    which kills the program; `on_exit` is called once, last, on the thread."""

    def __init__(
        self,
        argv: Sequence[str],
        env: Optional[Mapping[str, str]],
        cwd: Optional["os.PathLike[str] | str"],
        on_output: Callable[[bytes, float], None],
        on_exit: Callable[[Exit], None],
    ) -> None:
        self._on_output = on_output
        self._on_exit = on_exit
        self._wake_lock = threading.Lock()
        self._wake_read, self._wake_write = os.pipe()
        try:
            self._process = subprocess.Popen(
                list(argv), stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                env=env, cwd=cwd, bufsize=0,
            )
        except BaseException:
            os.close(self._wake_read)
            os.close(self._wake_write)
            raise
        for fd in (self._wake_read, self._wake_write, self._process.stdin.fileno()):  # type: ignore[union-attr]
            os.set_blocking(fd, False)
        self.commands = Commands(self.wake)
        self._exited = threading.Event()
        self._killed = False
        self._output_closed = False
        self._output_held = False
        self._waiter = threading.Thread(target=self._wait, name=f"iphone-screen {self.pid} exit", daemon=True)
        self._thread = threading.Thread(target=self._serve, name=f"iphone-screen {self.pid} pipes", daemon=True)

    def start(self) -> None:
        self._waiter.start()
        self._thread.start()

    @property
    def pid(self) -> int:
        return self._process.pid

    @property
    def returncode(self) -> Optional[int]:
        return self._process.returncode

    def wake(self) -> None:
        """Makes the thread look at the commands and the exit again."""
        with self._wake_lock:
            if self._wake_write >= 0:
                try:
                    os.write(self._wake_write, b"!")
                except BlockingIOError:
                    pass  # already awake

    def hold_output(self, held: bool) -> None:
        """Stops reading standard output while `held` (the program is held
        back by its pipe), and reads it again once not."""
        self._output_held = held
        self.wake()

    def kill(self) -> None:
        """Ends the program at once, as close() does after its timeout."""
        self._killed = True
        self._process.kill()

    def _wait(self) -> None:
        self._process.wait()
        self._exited.set()
        self.wake()

    def _serve(self) -> None:
        stderr = bytearray()
        broken: Optional[str] = None
        try:
            broken = self._pump(stderr)
        except BaseException as error:  # the end must still be delivered
            broken = f"the library's reader failed: {error!r}"
            self._process.kill()
        finally:
            for pipe in (self._process.stdin, self._process.stdout, self._process.stderr):
                if pipe is not None:
                    pipe.close()
            with self._wake_lock:
                os.close(self._wake_read)
                os.close(self._wake_write)
                self._wake_read = self._wake_write = -1
            if broken is not None or self._output_closed:  # killed: it exits at once
                self._exited.wait(10)
            self._on_exit(Exit(self._process.returncode, bytes(stderr), broken, self._killed, self._output_closed))

    def _pump(self, stderr: bytearray) -> Optional[str]:
        """Serves the pipes until the program has exited and its output has
        ended (or the grace after the exit is over). Returns why standard
        output stopped being read as messages, if it did."""
        process = self._process
        stdin = process.stdin
        assert stdin is not None and process.stdout is not None and process.stderr is not None
        in_fd, out_fd, err_fd = stdin.fileno(), process.stdout.fileno(), process.stderr.fileno()
        broken: Optional[str] = None
        with selectors.DefaultSelector() as selector:
            selector.register(self._wake_read, selectors.EVENT_READ)
            reading = {out_fd, err_fd}
            for fd in reading:
                selector.register(fd, selectors.EVENT_READ)
            writing = False
            watching_output = True
            exited_at: Optional[float] = None
            output_ended_at: Optional[float] = None  # end of file on standard output while it ran

            def stop_reading(fd: int) -> None:
                if fd != out_fd or watching_output:
                    selector.unregister(fd)
                reading.discard(fd)

            while True:
                if exited_at is None and self._exited.is_set():
                    exited_at = time.monotonic()
                timeout: Optional[float] = None
                if exited_at is not None:
                    timeout = exited_at + EXIT_GRACE - time.monotonic()
                    if not reading or timeout <= 0:
                        return broken
                elif output_ended_at is not None and not self._output_closed:
                    timeout = output_ended_at + CLOSED_OUTPUT_GRACE - time.monotonic()
                    if timeout <= 0:
                        self._output_closed = True
                        process.kill()
                        timeout = None  # its exit wakes the thread

                if self.commands.closing and not stdin.closed:
                    if writing:
                        selector.unregister(in_fd)
                        writing = False
                    while self._write(in_fd):
                        pass
                    stdin.close()  # end of input: the program ends
                if out_fd in reading and watching_output == self._output_held:
                    if self._output_held:
                        selector.unregister(out_fd)
                    else:
                        selector.register(out_fd, selectors.EVENT_READ)
                    watching_output = not self._output_held

                pending = b"" if stdin.closed else self.commands.outgoing()
                if bool(pending) != writing:
                    if pending:
                        selector.register(in_fd, selectors.EVENT_WRITE)
                    else:
                        selector.unregister(in_fd)
                    writing = bool(pending)

                for key, _ in selector.select(timeout):
                    fd = key.fd
                    if fd == self._wake_read:
                        try:
                            os.read(fd, 4096)
                        except BlockingIOError:
                            pass
                    elif fd == out_fd and fd in reading:
                        data = _read(fd)
                        if not data:
                            stop_reading(fd)
                            if broken is None and not self._exited.is_set():
                                output_ended_at = time.monotonic()
                            continue
                        try:
                            self._on_output(data, time.monotonic())
                        except Exception as error:  # noqa: BLE001 - any failure to understand it is a broken stream
                            broken = str(error) if isinstance(error, BrokenStream) else f"unreadable output: {error!r}"
                            stop_reading(fd)
                            process.kill()
                    elif fd == err_fd and fd in reading:
                        data = _read(fd)
                        if not data:
                            stop_reading(fd)
                        elif len(stderr) < STDERR_KEPT:
                            stderr += data[: STDERR_KEPT - len(stderr)]
                    elif writing and fd == in_fd:
                        self._write(fd)

    def _write(self, fd: int) -> bool:
        """Writes what waits, as far as the pipe takes it now; True when some
        went out and more waits."""
        pending = self.commands.outgoing()
        if not pending:
            return False
        try:
            written = os.write(fd, pending)
        except BlockingIOError:
            return False
        except OSError:  # the program's input is gone: it is ending
            self.commands.close_input()
            return False
        self.commands.written(written)
        return True


def _read(fd: int) -> bytes:
    try:
        return os.read(fd, 1 << 16)
    except OSError:  # as good as its end
        return b""
