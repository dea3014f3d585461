"""What the recording tests ask of an MP4 file: that ffmpeg decodes it
without a word, how many frames it holds, and the part of a file cut short
(its writer killed) that ends with its last whole fragment."""

import json
import subprocess


def probe(path):
    shown = subprocess.run(
        ["ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=width,height,nb_read_frames:format=duration",
         "-show_entries", "packet=pts_time,flags", "-of", "json", str(path)],
        capture_output=True, text=True, check=True,
    ).stdout
    return json.loads(shown)


def decode(path):
    """What `ffmpeg -v error` says decoding the whole file (nothing for a file
    that plays to its end), and the frames it decoded."""
    decoded = subprocess.run(
        ["ffmpeg", "-v", "error", "-progress", "pipe:1", "-i", str(path), "-f", "null", "-"], capture_output=True, text=True
    )
    frames = [int(line[6:]) for line in decoded.stdout.splitlines() if line.startswith("frame=")]
    errors = decoded.stderr if decoded.returncode == 0 else f"status {decoded.returncode}: {decoded.stderr}"
    return errors, frames[-1] if frames else 0


def decode_errors(path):
    return decode(path)[0]


def decodes_cleanly(path):
    return decode_errors(path) == ""


def frames_in(path):
    return int(probe(path)["streams"][0]["nb_read_frames"])


def top_level_boxes(data):
    """(type, start, end) of each whole top-level box, and where the whole
    ones end."""
    boxes, at = [], 0
    while at + 8 <= len(data):
        size, kind = int.from_bytes(data[at : at + 4], "big"), data[at + 4 : at + 8]
        if size == 1:
            size = int.from_bytes(data[at + 8 : at + 16], "big")
        if size < 8 or at + size > len(data):
            break
        boxes.append((kind.decode("latin-1"), at, at + size))
        at += size
    return boxes


def whole_fragments(path, copy):
    """Writes to `copy` the part of the fragmented MP4 at `path` that ends
    with its last whole fragment (a fragment's header with its data), and
    returns the types of the boxes kept. What a writer killed mid-fragment
    left after it is the one fragment a crash may cost."""
    data = path.read_bytes()
    boxes = top_level_boxes(data)
    while boxes and boxes[-1][0] == "moof":  # its data was cut
        boxes.pop()
    end = boxes[-1][2] if boxes else 0
    copy.write_bytes(data[:end])
    return [kind for kind, _, _ in boxes]
