"""A parent slower than the stream, with the Python library's defaults: the
simulated phone sends 640x360 at 60 fps and is unplugged after 600 frames;
the parent takes 40 ms per sample. Prints, one `name: value` a line, the lag
between the phone's last frame and the parent handling its last sample, the
samples handled and dropped, and the parent's peak resident memory.

    python3 bench/slow_parent.py [PROGRAM] [--max-queued N]

PROGRAM defaults to $IPHONE_SCREEN_PROGRAM, then build/iphone-screen-sim.
--max-queued changes the library's bound (a large one shows a parent that
gets every sample, late)."""

import argparse
import os
import pathlib
import resource
import sys
import tempfile
import time

REPOSITORY = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPOSITORY / "clients" / "python"))

import iphone_screen  # noqa: E402

WORK_PER_SAMPLE = 0.040


def main() -> None:
    parser = argparse.ArgumentParser()
    default_program = os.environ.get("IPHONE_SCREEN_PROGRAM", str(REPOSITORY / "build" / "iphone-screen-sim"))
    parser.add_argument("program", nargs="?", default=default_program)
    parser.add_argument("--max-queued", type=int, default=None)
    options = parser.parse_args()
    bound = {} if options.max_queued is None else {"max_queued": options.max_queued}

    with tempfile.TemporaryDirectory() as folder:
        handoffs = pathlib.Path(folder) / "handoff.log"
        env = {**os.environ, "IPHONE_SCREEN_SIM_SCENARIO": f"sizes=640x360 fps=60 unplugAfter=600 handoffLog={handoffs}"}
        handled = 0
        last_handled_ns = None
        oldest = 0.0  # the longest a sample waited for the parent
        ending = "clean"
        with iphone_screen.start(options.program, env=env, **bound) as screen:
            try:
                for message in screen:
                    if message.is_sample:
                        oldest = max(oldest, time.monotonic() - message.time)
                        time.sleep(WORK_PER_SAMPLE)  # the parent's own work on the frame
                        handled += 1
                        last_handled_ns = time.monotonic_ns()  # CLOCK_MONOTONIC, as the handoff log
            except iphone_screen.ProgramError as error:
                ending = error.reason
        # Each line: frame number, CLOCK_MONOTONIC nanoseconds when the phone handed it over.
        last_frame_ns = max(int(line.split()[1]) for line in handoffs.read_text().splitlines() if line.strip())
        frames = len(handoffs.read_text().splitlines())

    print(f"slow parent ending: {ending}")
    print(f"slow parent frames sent by the phone: {frames}")
    print(f"slow parent lag after the last frame (s): {(last_handled_ns - last_frame_ns) / 1e9:.3f}")
    print(f"slow parent longest wait of a sample for the parent (s): {oldest:.3f}")
    print(f"slow parent samples handled: {handled}")
    print(f"slow parent samples dropped: {screen.dropped}")
    print(f"slow parent peak resident memory (MB): {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.1f}")


if __name__ == "__main__":
    main()
