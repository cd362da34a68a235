#!/usr/bin/env python3
"""Writes the hand-made seed inputs of every fuzz target into corpus/<target>/seed-*.

Each seed is a valid input laid out from the wire and file formats (see the comment of the
target's source for its input layout). Inputs the fuzzers found are kept beside them as
corpus/<target>/found-* and are not written here. Run again after changing a seed."""
import json
import os
import struct
import sys

# The seed program leaves no compiled modules in the source tree.
sys.dont_write_bytecode = True

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "corpus")
SOURCE = os.path.join(HERE, "..", "src")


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
    # 4 SOCKS5 resolved here, 5 SOCKS5 to ::1; 6 to 8 through the SOCKS client: SOCKS5
    # with password, SOCKS4a, SOCKS4); then the proxy's replies.
    "socks": {
        "socks4-granted": b"\x00" + bytes([0, 90, 0, 0, 0, 0, 0, 0]),
        "socks4a-rejected": b"\x01" + bytes([0, 91, 0xA0, 0x29, 127, 0, 0, 1]),
        "socks5-ipv4": b"\x02" + bytes([5, 0]) + bytes([5, 0, 0, 1, 127, 0, 0, 1, 0xA0, 0x29]),
        "socks5-password-domain": b"\x03" + bytes([5, 2]) + bytes([1, 0])
                                  + bytes([5, 0, 0, 3, 13]) + b"front.invalid" + bytes([0xA0, 0x29]),
        "socks5-ipv6": b"\x05" + bytes([5, 0]) + bytes([5, 0, 0, 4]) + bytes(15) + b"\x01" + bytes([0xA0, 0x29]),
        "socks5-refused": b"\x04" + bytes([5, 0]) + bytes([5, 5, 0, 1, 0, 0, 0, 0, 0, 0]),
        # A reply shorter than 10 bytes (a name of 2), then the front's first bytes.
        "socks5-short-name": b"\x02" + bytes([5, 0]) + bytes([5, 0, 0, 3, 2]) + b"ab" + bytes([0xA0, 0x29])
                             + b"\x02\x00\x00\x10",
        "socks5-unknown-type": b"\x02" + bytes([5, 0]) + bytes([5, 0, 0, 2, 127, 0, 0, 1, 0xA0, 0x29]),
        # Through the SOCKS client: SOCKS5 with the password granted, then the front's
        # bytes on the channel; SOCKS4a granted; SOCKS4 refused (the failure text).
        "client-socks5": b"\x06" + bytes([5, 2, 1, 0]) + bytes([5, 0, 0, 1, 127, 0, 0, 1, 0xA0, 0x29])
                         + b"\x02\x00\x00\x10",
        "client-socks4a": b"\x07" + bytes([0, 90, 0, 0, 0, 0, 0, 0]) + b"front",
        "client-socks4-refused": b"\x08" + bytes([0, 91, 0xA0, 0x29, 127, 0, 0, 1]),
    },
    "servicename": {
        "tcp": b"tcp://127.0.0.1:41205",
        "tcp6": b"tcp6://::1:41205",
        "ssl-name": b"ssl://front.invalid:443",
        "udp": b"udpp://127.0.0.1:5000",
        "socks5-password": b"socks5://127.0.0.1:41205/user:secret@127.0.0.1:1080",
        "socks4a": b"socks4a://front.invalid:41205/127.0.0.1:1080",
        "tcp-line-end": b"tcp://127.0.0.1:41205\r\n",
        "tcp6-brackets": b"tcp6://[::1]:41205",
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
        # Windows line ends, a line of line ends only, a name without '=', then a nameless
        # line: the search ends there.
        "config-line-ends": b"\x00Front=tcp://h:1\r\n\r\r\nBare\r\nAfter=x\r\n=\r\nHidden=y\r\n",
        "csv": b"\x01InstrumentID,ExchangeID,LastPrice,Volume,UpdateTime\nIF2407,CFFEX,3500.2,12,09:30:00\n",
        "csv-quoted": b"\x03InstrumentID;ExchangeID;LastPrice\n\"IF;2407\";\"CF\"\"FEX\";1e3\n",
    },
}


# ---- frontsession: a front's whole conversation (see fuzz/frontsession.cpp for the layout) ----

# Longest seed: the fuzz runs read no more of an input (scripts/fuzz.sh, -max_len).
FRONT_SEED_MAX = 8192


class Catalogue:
    """Field and package types of the field catalogue, for records in stream form."""

    def __init__(self):
        with open(os.path.join(SOURCE, "ftdfield", "catalogue.json"), encoding="utf-8") as f:
            data = json.load(f)
        self.fields = {row[1]: row for row in data["field_types"]}
        self.packages = {row[1]: (int(row[0], 16), [f[0] for f in row[2]]) for row in data["package_types"]}

    def record(self, name, **values):
        """One field record: every member in stream form, the named ones set, the others zero
        (texts) or the defaults below."""
        row = self.fields[name]
        fid, members = int(row[0], 16), row[6]
        body = b""
        for member, kind, _ in members:
            value = values.get(member)
            if kind[0] in "cb":
                width = int(kind[1:])
                raw = value if isinstance(value, bytes) else (value or "").encode()
                assert len(raw) <= width
                body += raw + b"\0" * (width - len(raw))
            elif kind == "w":
                body += struct.pack(">H", value or 0)
            elif kind == "i":
                body += struct.pack(">i", value or 0)
            elif kind == "d":
                body += struct.pack(">d", value or 0.0)
            else:
                raise ValueError("member %s of %s: kind %s" % (member, name, kind))
        assert len(body) == row[5], name
        return field(fid, body)


def zero_run(data):
    """The compression layer's zero-run coding (method 3)."""
    out = bytearray()
    i = 0
    while i < len(data):
        if data[i] == 0:
            run = 1
            while i + run < len(data) and data[i + run] == 0 and run < 15:
                run += 1
            out.append(0xE0 + run)
            i += run
        elif data[i] & 0xF0 == 0xE0:
            out += bytes([0xE0, data[i]])
            i += 1
        else:
            out.append(data[i])
            i += 1
    return bytes(out)


def front_frame(tid, fields, series=0, sequence=0, request=0, chain=b"L", version=15, coded=True):
    """An FTDC package in its XMP frame, as a front sends it (zero-run coded or plain)."""
    body = b"".join(fields)
    package = struct.pack(">BcHIIHHI", version, chain, series, tid, sequence, len(fields), len(body),
                          request) + body
    content = b"\x01\x03" + zero_run(package) if coded else b"\x01\x00" + package
    return xmp(2, content)


def reads(data, step=0):
    """Record 0: bytes the session reads, step bytes a read (0: all in one)."""
    out = b""
    for at in range(0, len(data), 0xFFFF):
        out += b"\x00" + struct.pack(">HB", len(data[at:at + 0xFFFF]), step) + data[at:at + 0xFFFF]
    return out


def handshake(version=15, flags=0, key=bytes(range(0x10, 0x20)), flip=None):
    """Record 1: the front's handshake answer with the data key; flip: the position of a
    byte of the key block to invert (flag bit 3)."""
    if flip is None:
        return b"\x01" + struct.pack(">BBB", version, flags, len(key)) + key
    return b"\x01" + struct.pack(">BBB", version, flags | 8, len(key)) + key + bytes([flip])


def write_room(room, step=0):
    """Record 6: the socket takes room bytes more (0xFFFF any number), step at most a write."""
    return b"\x06" + struct.pack(">HB", room, step)


def close_peer(reads_fail, writes_fail):
    """Record 7: the front closed (reads fail once read) and/or writes fail."""
    return b"\x07" + bytes([int(reads_fail) | int(writes_fail) << 1])


def requests(which, count):
    """Record 8: the same request count times in a row."""
    return b"\x08" + struct.pack(">BH", which, count)


def datagram_record(group, port, data, other_port=False):
    """Record 4: a datagram to the multicast group on the loopback interface."""
    return (b"\x04" + bytes(int(part) for part in group.split(".")) + struct.pack(">HBH", port, int(other_port), len(data))
            + data)


# Setup byte: bit 0 multicast, private topic restart (1 << 1), public topic restart (1 << 3),
# authentication (0x20), login (0x40) and a query (0x80) at OnFrontConnected.
FRONT_APP = 0x02 | 0x08 | 0x20 | 0x40 | 0x80


def front_opening(cat, setup=FRONT_APP, auth=True):
    """Setup, handshake, key verification, the authentication challenge (an authentication
    is pending: the application asked at OnFrontConnected) and its result, and the login
    answer with a new trading day: the dialog topic is at 2 afterwards."""
    info = cat.record("CFTDRspInfoField")
    out = bytes([setup]) + handshake() + reads(front_frame(0x3028, [info], coded=False), 5)
    if auth:
        challenge = cat.record("CFTDAuthenticationInfoField", BrokerID="9999", UserID="u1",
                               AuthInfo="challenge-0123456789abcdef-0123456789abcdef", IsResult=0)
        result = cat.record("CFTDAuthenticationInfoField", BrokerID="9999", UserID="u1", IsResult=1, AppID="app",
                            AppType="4")
        out += reads(front_frame(0x3011, [challenge, info], series=1, sequence=1, request=11), 7)
        out += reads(front_frame(0x3011, [result, info], series=1, sequence=2, request=11))
    login = cat.record("CFTDRspUserLoginField", TradingDay="20261214", LoginTime="09:15:00", BrokerID="9999",
                       UserID="u1", SystemName="front", FrontID=1, SessionID=0x1234, MaxOrderRef="1")
    freq = cat.record("CFTDQueryFreqField", QueryFreq=5, FTDPkgFreq=100)
    out += reads(front_frame(0x3001, [login, info, freq], request=12, version=16))
    return out


def front_dispatch_seeds(cat):
    """Every callback the response dispatch can make, each on a package of its TID, on the
    topic a front uses for it: answers to queries on the query topic, other answers on the
    dialog topic, returns on the private topic, error returns on the public topic, in
    numbered order; the rest (errors, depth) outside any topic. Cut into seeds that fit."""
    import gen_spy  # noqa: E402 (puts tools/ on the path)
    import gen_userapi  # noqa: E402

    class Args:
        tables = os.path.join(SOURCE, "userapi_qe", "tables")
        trader_tables = os.path.join(SOURCE, "traderapi_qe", "tables")
        catalogue = os.path.join(SOURCE, "ftdfield", "catalogue.json")

    model = gen_userapi.Model(Args)
    assert not model.errors, model.errors
    seeds = {}
    opening = front_opening(cat)
    part, sequences, count = opening, {}, 0
    info_error = cat.record("CFTDRspInfoField", ErrorID=3, ErrorMsg="refused")
    for cb in gen_spy.dispatched_callbacks(model):
        tid, fields = cat.packages[cb["package"]]
        if cb["package"] in ("RspAuthenticate", "RspUserLogin"):
            continue  # in the opening
        records = [cat.record(f, InstrumentID="IF1", ExchangeID="CFX") if f != "CFTDRspInfoField" else info_error
                   for f in fields]
        template = cb["template"]
        series = {"answer": 4 if cb["package"].startswith("RspQry") else 1, "core": 1, "return": 2,
                  "errreturn": 3}.get(template, 0)
        sequence = 0
        if series:
            sequence = sequences[series] = sequences.get(series, 2 if series == 1 else 0) + 1
        frame = reads(front_frame(tid, records, series=series, sequence=sequence, request=100 + count))
        if len(part) + len(frame) > FRONT_SEED_MAX:
            seeds["dispatch-%02d" % len(seeds)] = part
            part, sequences = opening, {}
            sequence = 0
            if series:
                sequence = sequences[series] = 3 if series == 1 else 1
            frame = reads(front_frame(tid, records, series=series, sequence=sequence, request=100 + count))
        part += frame
        count += 1
    seeds["dispatch-%02d" % len(seeds)] = part
    return seeds


def front_session_seeds():
    cat = Catalogue()
    seeds = front_dispatch_seeds(cat)
    info = cat.record("CFTDRspInfoField")
    order = cat.record("CFTDOrderField", InstrumentID="IF1", ExchangeID="CFX", OrderSysID="42")
    # The same order return twice on one number, then a gap, a dissemination notice moving the
    # private count back, and the numbers after it again; in reads of three bytes.
    dissemination = cat.record("CFTDDisseminationField", SequenceSeries=2, SequenceNo=1)
    rtn_order = cat.packages["RtnOrder"][0]
    seeds["private-topic-resend"] = (
        front_opening(cat) + reads(front_frame(rtn_order, [order], series=2, sequence=1), 3)
        + reads(front_frame(rtn_order, [order], series=2, sequence=1))
        + reads(front_frame(rtn_order, [order], series=2, sequence=3))
        + reads(front_frame(rtn_order, [order], series=2, sequence=2))
        + reads(front_frame(0xF102, [dissemination]))
        + reads(front_frame(rtn_order, [order], series=2, sequence=2)))
    # Dissemination notices that would move the private count below zero and to the largest
    # int, then returns numbered at it and beyond it: the count stays between the two.
    largest = cat.record("CFTDDisseminationField", SequenceSeries=2, SequenceNo=0x7FFFFFFE)
    negative = cat.record("CFTDDisseminationField", SequenceSeries=2, SequenceNo=-5)
    seeds["private-count-limits"] = (
        front_opening(cat) + reads(front_frame(0xF102, [negative]))
        + reads(front_frame(rtn_order, [order], series=2, sequence=1)) + reads(front_frame(0xF102, [largest]))
        + reads(front_frame(rtn_order, [order], series=2, sequence=0x7FFFFFFF))
        + reads(front_frame(rtn_order, [order], series=2, sequence=0x80000000))
        + reads(front_frame(rtn_order, [order], series=2, sequence=0x80000001)))
    # A silent front: 70 s without a read is past the warning (half the 120 s timeout), 130 s
    # past the timeout, which ends the session; then a new connection and its handshake.
    seeds["silent-front-reconnect"] = (
        front_opening(cat, auth=False) + b"\x03" + struct.pack(">H", 70) + b"\x03" + struct.pack(">H", 60)
        + b"\x02" + struct.pack(">H", 0x1001) + handshake(flags=4)
        + reads(front_frame(0x3028, [info], coded=False)) + b"\x05\x04" + b"\x05\x02")
    # Handshake answers that fail: an error, an old version, a key block that is one byte off.
    seeds["handshake-refused"] = (bytes([0x20]) + handshake(flags=2) + b"\x02\x00\x00" + handshake(version=14)
                                  + b"\x02\x00\x00" + handshake(flags=1)
                                  + b"\x02\x00\x00" + handshake() + reads(front_frame(0x3028, [cat.record(
                                      "CFTDRspInfoField", ErrorID=1, ErrorMsg="key mismatch")], coded=False)))
    # A front that stops reading: the key verification request fills the socket, so the logins
    # and the subscription made after OnFrontConnected are held; the socket then takes 7 bytes
    # a write, 300 bytes in all, then everything (the logins arrive in order); the login
    # answer comes. The socket full again, subscriptions of 1,000 instruments are held up to
    # the bound of held bytes and then refused; the front goes (what is held is dropped).
    verified = reads(front_frame(0x3028, [info], coded=False))
    login = cat.record("CFTDRspUserLoginField", TradingDay="20261214", LoginTime="09:15:00", BrokerID="9999",
                       UserID="u1", SystemName="front", FrontID=1, SessionID=0x1234, MaxOrderRef="1")
    seeds["held-direct-requests"] = (
        bytes([0x0A]) + write_room(0) + handshake() + verified + b"\x05\x01" + b"\x05\x03" + b"\x05\x01"
        + write_room(300, 7) + b"\x05\x02" + write_room(0xFFFF)
        + reads(front_frame(0x3001, [login, info], request=12, version=16)) + write_room(0) + b"\x05\x01"
        + requests(5, 150) + b"\x05\x01" + b"\x02\x00\x00")
    # A forged key block: one byte of the front's signed block inverted, at its right length,
    # refused by the signature check; then the whole block on a new connection.
    seeds["forged-key-block"] = (
        bytes([0x20]) + handshake(flip=0x40) + b"\x02\x00\x00" + handshake(flip=0) + b"\x02\x00\x00"
        + handshake(flags=4, flip=0x7F) + b"\x02\x00\x00" + handshake() + verified)
    # A front that closes in the middle of a frame, then, on a new connection, a socket whose
    # writes fail under the login.
    half = front_frame(0x3001, [login, info], request=12, version=16)
    seeds["front-closes"] = (
        front_opening(cat, auth=False) + reads(half[:len(half) // 2], 9) + close_peer(True, False)
        + b"\x02\x00\x00" + handshake() + verified + close_peer(False, True) + b"\x05\x01"
        + b"\x02\x00\x00" + write_room(40, 16) + handshake() + verified + b"\x05\x01"
        + close_peer(True, True))
    # Multicast: the front announces a group, the receiver joins it on the loopback interface;
    # the first datagram readies the feed, then a heartbeat, a depth record, a request for
    # quote, one from another port.
    group = cat.record("CFTDMulticastGroupInfoField", GroupIP="239.77.0.1", GroupPort=45201, SourceIP="127.0.0.1")
    depth = (b"`7^IF1^1.500^\xff^0.000^0.000^0.000^0.000^0.000^10^0.000^0.000^0.000^0.000^09:30:00^"
             b"500^0.000^\xff^-0.000^0^CFX^0.000^0.000^0.000^2.001^20261213^~")
    seeds["multicast-group"] = (
        bytes([0x01 | 0x40]) + front_opening(cat, setup=0x41, auth=False)[1:]
        + reads(front_frame(0x3012, [group]))
        + datagram_record("239.77.0.1", 45201, b"ready") + datagram_record("239.77.0.1", 45201, b"ab")
        + datagram_record("239.77.0.1", 45201, depth)
        + datagram_record("239.77.0.1", 45201, b"#20261213^IF1^Q1^09:00:01^20261214^CFX^~")
        + datagram_record("239.77.0.1", 45201, depth, other_port=True)
        + b"\x02\x00\x00")
    # UDP mode: the login answer's session id goes to the UDP feed's receiver, which logs in
    # on its session; the receiver's timer sends the login again; the front session is lost
    # (the receiver's session is forced down); a new connection, a login answer with another
    # id; the front closes.
    login2 = cat.record("CFTDRspUserLoginField", TradingDay="20261214", LoginTime="09:16:00", BrokerID="9999",
                        UserID="u1", SystemName="front", FrontID=1, SessionID=-2147483647, MaxOrderRef="1")
    seeds["udp-login-and-loss"] = (
        bytes([FRONT_APP]) + b"\x09" + front_opening(cat)[1:] + b"\x03" + struct.pack(">H", 1)
        + b"\x02\x00\x00" + handshake() + verified
        + reads(front_frame(0x3001, [login2, info], request=1002, version=16)) + close_peer(True, False))
    for name, data in seeds.items():
        assert len(data) <= FRONT_SEED_MAX, (name, len(data))
    return seeds


# ---- udpsession: the UDP feed's session side (see fuzz/udpsession.cpp for the layout) ----

def udp_session_seeds():
    connect, forced = b"\x00", b"\x05"

    def login(front_session):
        return b"\x03" + struct.pack(">I", front_session)

    def answer(front_session):
        return b"\x02" + struct.pack(">I", front_session)

    def clock(seconds):
        return b"\x04" + struct.pack(">H", seconds)

    def udp(data):
        return b"\x01" + struct.pack(">H", len(data)) + data

    def event(which):
        return b"\x07" + bytes([which])

    def fails(reads, writes):
        return b"\x06" + bytes([int(reads) | int(writes) << 1])

    depth = (b"`7^IF1^1.500^\xff^0.000^0.000^0.000^0.000^0.000^10^0.000^0.000^0.000^0.000^09:30:00^"
             b"500^0.000^\xff^-0.000^0^CFX^0.000^0.000^0.000^2.001^20261213^~")
    return {
        # Login at once and at each timer pass until the answer; quiet after it; the front
        # session lost: no session, no login; a new session and a login with a new id.
        "login-until-answered": connect + login(0x1234) + clock(1) + clock(2) + answer(0x1234) + clock(1)
                                + forced + clock(1) + connect + clock(1) + login(0x80000001) + clock(1),
        # Records between heartbeats and datagrams that are none: a bad package of either
        # layer leaves the session; a read that fails ends it; a new one whose writes fail.
        "records-and-failures": connect + udp(depth) + udp(b"ab") + udp(b"#20261213^IF1^Q1^09:00:01^20261214^CFX^~")
                                + udp(b"\xff" * 40) + event(2) + event(3) + event(0) + event(1) + event(9)
                                + login(7) + fails(True, False) + clock(1) + connect + fails(False, True)
                                + login(8) + clock(1) + event(5) + connect + event(4) + login(9),
        # A datagram longer than a read takes, a login answer cut short, a login record from
        # the front (not an answer).
        "odd-datagrams": connect + login(3) + udp(b"`0x00003001") + clock(1) + udp(b"`0x00003000" + b"5~")
                         + clock(1) + udp(depth * 40) + clock(1),
    }


# ---- nssession: a name server's whole exchange (see fuzz/nssession.cpp for the layout) ----

def ns_session_seeds():
    def start(via_proxy, user_info):
        return bytes([int(via_proxy), len(user_info)]) + user_info

    def ns_reads(data, step):
        return b"".join(b"\x00" + bytes([len(data[at:at + step])]) + data[at:at + step]
                        for at in range(0, len(data), step))

    clock = lambda seconds: b"\x01" + bytes([seconds])  # noqa: E731
    closes, again = b"\x02", b"\x03"
    every_scheme = SEEDS["nameserver"]["every-scheme"]
    # Five groups of 127 IPv4 entries (10.0.g.i, port 8000 + i): the 513th entry is cut.
    many = b"".join(bytes([1, 127]) + b"".join(bytes([10, 0, g, i]) + struct.pack("<H", 8000 + i)
                                               for i in range(127)) for g in range(5))
    return {
        # The user information goes out; the reply comes in reads cut inside a header and
        # inside entries.
        "reply-in-pieces": start(False, b"broker=9999;user=u1") + ns_reads(every_scheme, 7),
        # No reply within 3 s: a new connection, whose reply comes whole.
        "reply-times-out": start(False, b"") + clock(2) + clock(2) + again + ns_reads(every_scheme, 255),
        # Through a SOCKS5 proxy: part of a reply, the server closes, a new connection, the
        # reply whole; the fronts are registered through the proxy.
        "proxy-server-closes": start(True, b"user-info") + ns_reads(every_scheme[:9], 255) + closes + again
                               + ns_reads(every_scheme, 255),
        # A reply of more than 512 fronts, cut there.
        "reply-cut": start(False, b"u") + ns_reads(many, 255),
    }


def main():
    SEEDS["frontsession"] = front_session_seeds()
    SEEDS["nssession"] = ns_session_seeds()
    SEEDS["udpsession"] = udp_session_seeds()
    for target, seeds in SEEDS.items():
        directory = os.path.join(ROOT, target)
        os.makedirs(directory, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(directory, "seed-" + name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
