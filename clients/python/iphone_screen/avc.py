"""What a decoder or a file needs from an encoder session: the WebCodecs codec
string, and Annex-B byte streams for tools that read `.h264`."""

START_CODE = b"\x00\x00\x00\x01"


def codec_string(configuration: bytes) -> str:
    """`avc1.ppccll`: profile, constraint flags and level, bytes 1 to 3 of the
    AVC decoder configuration record."""
    if len(configuration) < 4 or configuration[0] != 1:
        raise ValueError("not an AVC decoder configuration record")
    return "avc1." + bytes(configuration[1:4]).hex()


def parameter_sets(configuration: bytes) -> tuple[int, list[bytes]]:
    """The size of the NAL unit lengths in samples, and the record's sequence
    and picture parameter sets."""
    record = bytes(configuration)
    if len(record) < 6 or record[0] != 1:
        raise ValueError("not an AVC decoder configuration record")
    length_size = (record[4] & 0x03) + 1
    units = []
    at = 5
    for count_mask in (0x1F, 0xFF):
        if at >= len(record):
            raise ValueError("AVC decoder configuration record cut short")
        count = record[at] & count_mask
        at += 1
        for _ in range(count):
            if at + 2 > len(record):
                raise ValueError("AVC decoder configuration record cut short")
            size = int.from_bytes(record[at : at + 2], "big")
            at += 2
            if at + size > len(record):
                raise ValueError("AVC decoder configuration record cut short")
            units.append(record[at : at + size])
            at += size
    return length_size, units


def annex_b_parameter_sets(configuration: bytes) -> bytes:
    """The record's parameter sets, each after a start code: what a `.h264`
    stream starts with."""
    return b"".join(START_CODE + unit for unit in parameter_sets(configuration)[1])


def annex_b_sample(sample: bytes, length_size: int = 4) -> bytes:
    """A sample (NAL units each after a big-endian length of `length_size`
    bytes) with a start code before each NAL unit instead."""
    data = memoryview(sample)
    parts = []
    at = 0
    while at < len(data):
        if at + length_size > len(data):
            raise ValueError("NAL unit length cut short")
        size = int.from_bytes(data[at : at + length_size], "big")
        at += length_size
        if at + size > len(data):
            raise ValueError("NAL unit cut short")
        parts.append(START_CODE)
        parts.append(data[at : at + size])
        at += size
    return b"".join(parts)
