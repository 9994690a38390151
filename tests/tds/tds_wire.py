"""Wire format of the TDS 7.x protocol, server side.

Packets, the pre-login and LOGIN7 records, and the reply tokens. Only what a
DB-Library client (FreeTDS) and python3-tds need to talk to the test server.
Lengths are little-endian unless the protocol says otherwise.
"""

import struct

# Packet types.
PKT_SQL_BATCH = 0x01
PKT_RPC = 0x03
PKT_REPLY = 0x04
PKT_ATTENTION = 0x06
PKT_TRANSACTION = 0x0E
PKT_LOGIN7 = 0x10
PKT_PRELOGIN = 0x12

STATUS_EOM = 0x01

# TDS versions as LOGIN7 carries them (little-endian) and LOGINACK returns
# them (big-endian).
TDS71 = 0x71000001
TDS72 = 0x72090002
TDS73 = 0x730B0003
TDS74 = 0x74000004

# DONE status bits.
DONE_FINAL = 0x00
DONE_MORE = 0x01
DONE_ERROR = 0x02
DONE_COUNT = 0x10
DONE_ATTN = 0x20

# DONE current-command codes.
CMD_NONE = 0x00
CMD_SELECT = 0xC1
CMD_INSERT = 0xC3
CMD_DELETE = 0xC4
CMD_UPDATE = 0xC5

# Column types.
TYPE_IMAGE = 0x22
TYPE_TEXT = 0x23
TYPE_INTN = 0x26
TYPE_FLTN = 0x6D
TYPE_BIGVARBIN = 0xA5
TYPE_BIGVARCHR = 0xA7

# SQL_Latin1_General_CP1_CI_AS: LCID 0x0409, sort order 52, code page 1252.
COLLATION = bytes([0x09, 0x04, 0xD0, 0x00, 0x34])
CODEPAGE = "cp1252"

MAX_VARCHAR = 8000


class ProtocolError(Exception):
    pass


def read_exact(sock, n):
    data = bytearray()
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return bytes(data)


def read_message(sock):
    """Reads packets up to the end-of-message one; returns (type, payload)."""
    payload = bytearray()
    while True:
        header = read_exact(sock, 8)
        ptype, status, length = header[0], header[1], struct.unpack(">H", header[2:4])[0]
        if length < 8:
            raise ProtocolError("packet length %d" % length)
        payload += read_exact(sock, length - 8)
        if status & STATUS_EOM:
            return ptype, bytes(payload)


def send_message(sock, ptype, payload, packet_size, spid):
    """Sends `payload` split at the negotiated packet size."""
    room = packet_size - 8
    packet_id = 1
    offset = 0
    out = bytearray()
    while True:
        chunk = payload[offset:offset + room]
        offset += len(chunk)
        last = offset >= len(payload)
        out += struct.pack(">BBHHBB", ptype, STATUS_EOM if last else 0, len(chunk) + 8,
                           spid & 0xFFFF, packet_id & 0xFF, 0)
        out += chunk
        packet_id += 1
        if last:
            break
    sock.sendall(bytes(out))


# ---- pre-login and LOGIN7 ------------------------------------------------

def prelogin_reply():
    options = [
        (0x00, bytes([11, 0, 0x0C, 0x38, 0, 0])),  # VERSION 11.0.3128
        (0x01, bytes([0x02])),                     # ENCRYPTION: not supported
        (0x02, bytes([0x00])),                     # INSTOPT
        (0x03, b""),                               # THREADID
        (0x04, bytes([0x00])),                     # MARS off
    ]
    offset = len(options) * 5 + 1
    head = bytearray()
    body = bytearray()
    for token, value in options:
        head += struct.pack(">BHH", token, offset + len(body), len(value))
        body += value
    return bytes(head) + b"\xff" + bytes(body)


def _unscramble(data):
    out = bytearray()
    for b in data:
        b ^= 0xA5
        out.append(((b << 4) & 0xF0) | (b >> 4))
    return bytes(out)


class Login:
    def __init__(self, payload):
        if len(payload) < 94:
            raise ProtocolError("short LOGIN7")
        self.tds_version, self.packet_size = struct.unpack_from("<II", payload, 4)
        fields = []
        for i in range(9):
            off, count = struct.unpack_from("<HH", payload, 36 + 4 * i)
            fields.append(payload[off:off + 2 * count])
        text = [f.decode("utf-16-le", "replace") for f in fields]
        self.host, self.user = text[0], text[1]
        self.password = _unscramble(fields[2]).decode("utf-16-le", "replace")
        self.app, self.server = text[3], text[4]
        self.library, self.language, self.database = text[6], text[7], text[8]


# ---- tokens --------------------------------------------------------------

def b_varchar(s):
    enc = s.encode("utf-16-le")
    return bytes([len(enc) // 2]) + enc


def us_varchar(s):
    enc = s.encode("utf-16-le")
    return struct.pack("<H", len(enc) // 2) + enc


def _with_length(token, body):
    return bytes([token]) + struct.pack("<H", len(body)) + body


def envchange(kind, new, old=""):
    return _with_length(0xE3, bytes([kind]) + b_varchar(new) + b_varchar(old))


def envchange_collation():
    return _with_length(0xE3, bytes([7, len(COLLATION)]) + COLLATION + b"\x00")


def message(is_error, number, state, severity, text, server, line, ver72, proc=""):
    body = struct.pack("<iBB", number, state, severity) + us_varchar(text) \
        + b_varchar(server) + b_varchar(proc) \
        + (struct.pack("<i", line) if ver72 else struct.pack("<H", line))
    return _with_length(0xAA if is_error else 0xAB, body)


def loginack(version, product):
    body = bytes([1]) + struct.pack(">I", version) + b_varchar(product) + bytes([11, 0, 0x0C, 0x38])
    return _with_length(0xAD, body)


def done(status, curcmd, rowcount, ver72, token=0xFD):
    count = struct.pack("<Q", rowcount) if ver72 else struct.pack("<I", rowcount & 0xFFFFFFFF)
    return bytes([token]) + struct.pack("<HH", status, curcmd) + count


def doneproc(status, rowcount, ver72):
    return done(status, CMD_NONE, rowcount, ver72, token=0xFE)


def returnstatus(value):
    return b"\x79" + struct.pack("<i", value)


class Column:
    """A result column: its wire type and the encoder of its values."""

    def __init__(self, name, wtype, size=0, table=""):
        self.name = name
        self.wtype = wtype
        self.size = size
        self.table = table or "t"

    def metadata(self, ver72):
        out = bytearray(struct.pack("<I", 0) if ver72 else struct.pack("<H", 0))
        out += struct.pack("<H", 0x0001)  # nullable
        out.append(self.wtype)
        if self.wtype in (TYPE_INTN, TYPE_FLTN):
            out.append(self.size)
        elif self.wtype == TYPE_BIGVARCHR:
            out += struct.pack("<H", self.size) + COLLATION
        elif self.wtype == TYPE_BIGVARBIN:
            out += struct.pack("<H", self.size)
        else:  # TEXT, IMAGE
            out += struct.pack("<i", 0x7FFFFFFF)
            if self.wtype == TYPE_TEXT:
                out += COLLATION
            out += (b"\x01" + us_varchar(self.table)) if ver72 else us_varchar(self.table)
        out += b_varchar(self.name)
        return bytes(out)

    def value(self, v):
        """`v` is None, an int, a float or bytes already in the wire's encoding."""
        t = self.wtype
        if t == TYPE_INTN:
            if v is None:
                return b"\x00"
            return bytes([self.size]) + (struct.pack("<i", v) if self.size == 4 else struct.pack("<q", v))
        if t == TYPE_FLTN:
            return b"\x00" if v is None else b"\x08" + struct.pack("<d", v)
        if t in (TYPE_BIGVARCHR, TYPE_BIGVARBIN):
            return b"\xff\xff" if v is None else struct.pack("<H", len(v)) + v
        if v is None:
            return b"\x00"
        return b"\x10" + b"\x01" * 16 + b"\x00" * 8 + struct.pack("<i", len(v)) + v


def colmetadata(columns, ver72):
    return b"\x81" + struct.pack("<H", len(columns)) + b"".join(c.metadata(ver72) for c in columns)


def row(columns, values):
    return b"\xd1" + b"".join(c.value(v) for c, v in zip(columns, values))
