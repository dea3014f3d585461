import pytest

import iphone_screen

SPS = bytes([0x67, 0x64, 0x00, 0x33, 0xAC, 0xB4])
PPS = bytes([0x68, 0xEE, 0x3C, 0xB0])
RECORD = bytes([1, 0x64, 0x00, 0x33, 0xFF, 0xE1, 0, len(SPS)]) + SPS + bytes([1, 0, len(PPS)]) + PPS
START = b"\x00\x00\x00\x01"


def message(kind: int, payload: bytes) -> bytes:
    return (len(payload) + 1).to_bytes(4, "big") + bytes([kind]) + payload


@pytest.mark.parametrize("cut", [1, 3, 5, 4096, 1 << 20])
def test_messages_come_out_whole_however_the_bytes_are_cut(cut):
    stream = message(16, b'{"width":2,"height":4}') + message(1, RECORD) + message(2, bytes(70000)) + message(18, b"")
    splitter = iphone_screen.MessageSplitter()
    got = []
    for at in range(0, len(stream), cut):
        got += splitter.push(stream[at : at + cut])
    assert [(kind, len(payload)) for kind, payload in got] == [(16, 22), (1, len(RECORD)), (2, 70000), (18, 0)]
    assert splitter.pending == 0


def test_a_length_of_0_breaks_the_stream():
    splitter = iphone_screen.MessageSplitter()
    assert splitter.push(bytes(4) + message(3, b"x")) == []
    assert splitter.broken


def test_codec_string_and_parameter_sets_come_from_the_record():
    assert iphone_screen.codec_string(RECORD) == "avc1.640033"
    assert iphone_screen.parameter_sets(RECORD) == (4, [SPS, PPS])
    assert iphone_screen.annex_b_parameter_sets(RECORD) == START + SPS + START + PPS
    for bad in (b"", bytes([0, 0x64, 0, 0x33, 0xFF]), RECORD[:10]):
        with pytest.raises(ValueError):
            iphone_screen.parameter_sets(bad)


def test_annex_b_puts_a_start_code_before_each_nal_unit_and_parameter_sets_before_key_frames():
    sei, slice_ = bytes([0x06, 9]), bytes([0x65, 1, 2, 3])
    sample = (2).to_bytes(4, "big") + sei + (4).to_bytes(4, "big") + slice_
    assert iphone_screen.annex_b_sample(sample) == START + sei + START + slice_
    for bad in (sample[:-1], b"\x00\x00\x01"):
        with pytest.raises(ValueError):
            iphone_screen.annex_b_sample(bad)
    session = iphone_screen.Session(1, 2, 4)
    session.configure(RECORD)
    key = iphone_screen.Message(iphone_screen.KEY_FRAME, sample, 0.0, session)
    delta = iphone_screen.Message(iphone_screen.DELTA_FRAME, sample, 0.0, session)
    assert key.annex_b() == START + SPS + START + PPS + START + sei + START + slice_
    assert delta.annex_b() == START + sei + START + slice_
    with pytest.raises(TypeError):
        iphone_screen.Message(iphone_screen.SIZE, b"{}", 0.0, session).annex_b()


@pytest.mark.parametrize(
    "length, broken",
    [(0, True), (iphone_screen.MAX_MESSAGE_LENGTH + 1, True), (0xFFFFFFFF, True), (iphone_screen.MAX_MESSAGE_LENGTH, False)],
    ids=["0", "64 MiB + 1", "0xFFFFFFFF", "64 MiB"],
)
def test_a_length_beyond_any_message_breaks_the_stream_before_its_bytes_are_kept(length, broken):
    splitter = iphone_screen.MessageSplitter()
    size = b'{"width":2,"height":4}'
    assert splitter.push(message(16, size) + length.to_bytes(4, "big")) == [(16, size)]
    assert splitter.push(bytes(1 << 20)) == []
    assert splitter.broken is broken
    assert splitter.pending == (0 if broken else 4 + (1 << 20))
    if broken:
        assert str(length) in splitter.problem


def test_message_types_are_an_int_enum_and_the_old_names_stay():
    assert iphone_screen.MessageType(2) is iphone_screen.MessageType.KEY_FRAME
    old_names = (iphone_screen.CONFIGURATION, iphone_screen.KEY_FRAME, iphone_screen.DELTA_FRAME, iphone_screen.SIZE, iphone_screen.PNG)
    assert old_names == (1, 2, 3, 16, 18)
    assert iphone_screen.Message(iphone_screen.MessageType.PNG, b"", 0.0, None).name == "png"
