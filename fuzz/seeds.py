#!/usr/bin/env python3
"""Writes the hand-made seed inputs of every fuzz target into corpus/<target>/seed-*.

Each seed is a valid input laid out from the wire and file formats (see the comment of the
target's source for its input layout). Inputs the fuzzers found are kept beside them as
corpus/<target>/found-* and are not written here. Run again after changing a seed."""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def text(value, size):
    raw = value.encode()
    assert len(raw) < size
    return raw + b"\0" * (size - len(raw))


def field(fid, body):
    return struct.pack(">HH", fid, len(body)) + body


def ftdc(tid, fields, chain=b"L", series=0, sequence=0, request=0):
    body = b"".join(fields)
    return (struct.pack(">BcHIIHHI", 1, chain, series, tid, sequence, len(fields), len(body), request) + body)


def datagram(data):
    return struct.pack(">H", len(data)) + data


def xmp(kind, content, extension=b""):
    return struct.pack(">BBH", kind, len(extension), len(content)) + extension + content


# Field records of the catalogue, in stream form (texts of their full width, numbers big-endian).
RSP_INFO_OK = field(0x0000, struct.pack(">i", 0) + text("", 81))
RSP_USER_LOGIN = field(0x1003, text("20240716", 9) + text("09:15:00", 9) + text("9999", 11) + text("u1", 16)
                       + text("front", 41) + struct.pack(">ii", 1, 0x1234) + text("1", 13)
                       + b"".join(text("09:15:00", 9) for _ in range(5)) + text("v1", 41) + text("09:15:00", 9))
UPDATE_TIME = field(0x2439, text("", 31) + text("09:30:00", 9) + struct.pack(">i", 500) + text("20240716", 9)
                    + text("IF2407", 81))
LAST_MATCH = field(0x2433, struct.pack(">did", 3500.2, 12, 4.2e7) + struct.pack(">d", 100.0))
BEST_PRICE = field(0x2434, struct.pack(">did", 3500.0, 3, 3500.4) + struct.pack(">i", 4))
DISSEMINATION = field(0x1001, struct.pack(">Hi", 2, 5))

LOGIN_ANSWER = ftdc(0x3001, [RSP_USER_LOGIN, RSP_INFO_OK], request=1)
DEPTH_UPDATE = ftdc(0xF103, [UPDATE_TIME, LAST_MATCH, BEST_PRICE], series=1, sequence=1)
NOTICE = ftdc(0xF102, [DISSEMINATION])

SEEDS = {
    "ftdc": {
        "login-answer": LOGIN_ANSWER,
        "depth-update": DEPTH_UPDATE,
        "dissemination": NOTICE,
        "answer-in-pieces": ftdc(0x3001, [RSP_USER_LOGIN], chain=b"C", request=1),
    },
    # First byte: how the stream is cut into reads (0 one read).
    "xmp": {
        "heartbeat": b"\x00" + xmp(0, b"", b"\x05\x00"),
        "write-timeout": b"\x01" + xmp(0, b"", b"\x07\x04\x00\x00\x00\x0a"),
        "frames-across-reads": b"\x07" + xmp(2, b"ABC") + xmp(2, b"D") + xmp(0, b"", b"\x05\x00"),
        "extension-and-content": b"\x00" + xmp(2, b"\xaa\xbb", b"\x07\x04\x00\x00\x00\x0a"),
        "login-answer": b"\x03" + xmp(2, b"\x01\x00" + LOGIN_ANSWER) + xmp(0, b"", b"\x05\x00"),
    },
    # Records {op, length u16, bytes}; op 0 content of the zero-run/LZ4 layer (active id,
    # method, ...), 1 LZ4 layer type-5 content, 2 another type, 3 zero-run round trip.
    "compress": {
        "plain": b"\x00" + struct.pack(">H", 4) + b"\x01\x00AB",
        # 41 00 00 00 00 00 42 E5 coded: 41, run of five (E5), 42, escaped E5.
        "zero-run": b"\x00" + struct.pack(">H", 7) + b"\x01\x03\x41\xe5\x42\xe0\xe5",
        # LZ4 block "HELLO" (token 0x50, five literals) in two fragments.
        "lz4-fragments": b"\x00" + struct.pack(">H", 9) + b"\x01\x04\x03\x00\x00\x00\x50\x48\x45"
                         + b"\x00" + struct.pack(">H", 9) + b"\x01\x04\x03\x00L\x00\x4c\x4c\x4f",
        # "ABC", a match of 12 at offset 3, then "ABCDE": 20 bytes from 13.
        "lz4-match": b"\x00" + struct.pack(">H", 19) + b"\x01\x04\x0d\x00L\x00"
                     + b"\x38ABC\x03\x00\x50ABCDE",
        "lz4-layer": b"\x01" + struct.pack(">H", 6) + b"\x00\x05\x00\x00LA"
                     + b"\x01" + struct.pack(">H", 12) + b"\x01\x05\x06\x00L\x00\x50HELLO"
                     + b"\x02" + struct.pack(">H", 3) + b"ABC",
        "round-trip": b"\x03" + struct.pack(">H", 8) + b"\x00\x00\x00\xe0\xe5\x41\x00\xef",
    },
    "nameserver": {
        # Group type 1 (tcp), two entries: 192.0.2.1:80 and 192.0.2.2:81, ports little-endian.
        "two-fronts": bytes([0x01, 0x02, 0xC0, 0x00, 0x02, 0x01, 0x50, 0x00, 0xC0, 0x00, 0x02, 0x02, 0x51, 0x00]),
        "every-scheme": bytes([0x00, 0x01, 0xC0, 0x00, 0x02, 0x01, 0x50, 0x00, 0x02, 0x01, 0xC0, 0x00, 0x02, 0x03,
                               0x50, 0x00, 0x04, 0x01]) + bytes.fromhex("20010db8000000000000000000000001901f")
                        + bytes([0x03, 0x01]) + bytes.fromhex("20010db8000000000000000000000001901f")
                        + bytes([0x01, 0x01, 0x0A, 0x00, 0x00, 0x01, 0xFF, 0xFF]),
        "empty-group": bytes([0x01, 0x00]),
    },
    # First byte: the handshake (0 SOCKS4, 1 SOCKS4a, 2 SOCKS5, 3 SOCKS5 with password,
    # 4 SOCKS5 resolved here, 5 SOCKS5 to ::1); then the proxy's replies.
    "socks": {
        "socks4-granted": b"\x00" + bytes([0, 90, 0, 0, 0, 0, 0, 0]),
        "socks4a-rejected": b"\x01" + bytes([0, 91, 0xA0, 0x29, 127, 0, 0, 1]),
        "socks5-ipv4": b"\x02" + bytes([5, 0]) + bytes([5, 0, 0, 1, 127, 0, 0, 1, 0xA0, 0x29]),
        "socks5-password-domain": b"\x03" + bytes([5, 2]) + bytes([1, 0])
                                  + bytes([5, 0, 0, 3, 13]) + b"front.invalid" + bytes([0xA0, 0x29]),
        "socks5-ipv6": b"\x05" + bytes([5, 0]) + bytes([5, 0, 0, 4]) + bytes(15) + b"\x01" + bytes([0xA0, 0x29]),
        "socks5-refused": b"\x04" + bytes([5, 0]) + bytes([5, 5, 0, 1, 0, 0, 0, 0, 0, 0]),
    },
    "servicename": {
        "tcp": b"tcp://127.0.0.1:41205",
        "tcp6": b"tcp6://::1:41205",
        "ssl-name": b"ssl://front.invalid:443",
        "udp": b"udpp://127.0.0.1:5000",
        "socks5-password": b"socks5://127.0.0.1:41205/user:secret@127.0.0.1:1080",
        "socks4a": b"socks4a://front.invalid:41205/127.0.0.1:1080",
    },
    # Records {length u16, datagram}.
    "udpmd": {
        "depth": datagram(b"`7^IF1^1.500^\xff^0.000^0.000^0.000^0.000^0.000^10^0.000^0.000^0.000^0.000^09:30:00^"
                          b"500^0.000^\xff^-0.000^0^CFX^0.000^0.000^0.000^2.001^20261213^~"),
        "for-quote": datagram(b"#20261213^IF1^Q1^09:00:01^20261214^CFX^~"),
        "login-answer-heartbeat": datagram(b"`0x0000300177~") + datagram(b"ab"),
    },
    # Kind (0 counter, 1 file flow, 2 cached file flow; counter 0x80 appends), then the files.
    "flowfiles": {
        "counter": b"\x00" + bytes([0x00, 0x01, 0x00, 0x00, 0x00, 0x05]),
        "counter-append": b"\x80" + bytes([0x00, 0x00, 0x7f, 0xff, 0xff, 0xfe]),
        "file-flow": b"\x01" + bytes([2, 3]) + b"\x00\x01" + b"abc" + b"\x00\x00\x00\x02hi\x00\x00\x00\x00",
        "cached-flow": b"\x02" + bytes([2, 1]) + b"\x00\x00" + b"z" + b"\x00\x00\x00\x01x",
        # A hundred empty records, the index entry behind them (400), one more record.
        "file-flow-indexed": b"\x01" + bytes([10, 0]) + b"\x00\x03" + struct.pack(">q", 400)
                             + b"\x00\x00\x00\x00" * 100 + b"\x00\x00\x00\x01y",
    },
    # First byte: even a configuration file, odd CSV (separator from bits 1-2).
    "configcsv": {
        "config": b"\x00FrontAddress=tcp://127.0.0.1:41205\n#comment\nPrefix=/tmp/flow/\n==Key=a=b\nEmpty=\n",
        "csv": b"\x01InstrumentID,ExchangeID,LastPrice,Volume,UpdateTime\nIF2407,CFFEX,3500.2,12,09:30:00\n",
        "csv-quoted": b"\x03InstrumentID;ExchangeID;LastPrice\n\"IF;2407\";\"CF\"\"FEX\";1e3\n",
    },
}


def main():
    for target, seeds in SEEDS.items():
        directory = os.path.join(ROOT, target)
        os.makedirs(directory, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(directory, "seed-" + name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
