#!/usr/bin/env python3
"""Makes the seed corpora of the fuzz targets from archives built by kivpack.

    fuzz/make_seeds.py KIVPACK OUTDIR

Each target gets the framing its harness expects: the header walk gets the
archive without its marker, the extraction one flag byte and the archive
without marker and main header, the LZ decoder an option byte, the unpacked
size and one entry's packed data, the name decoders the name fields.
"""
import os
import struct
import subprocess
import sys
import tempfile

kivpack, outdir = sys.argv[1], sys.argv[2]
TEXT = (b"The quick brown fox jumps over the lazy dog. " * 20 +
        bytes(range(256)) + b"\n".join(b"line %d of a small text" % i for i in range(60)))


def build(tmp, name, files, options):
    src = os.path.join(tmp, name + ".src")
    os.makedirs(src)
    for rel, data in files.items():
        path = os.path.join(src, rel)
        if data is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    out = os.path.join(tmp, name + ".kiv")
    subprocess.run([kivpack, "create", out] + options + [os.path.join(src, n) for n in sorted(os.listdir(src))],
                   check=True, stdout=subprocess.DEVNULL)
    with open(out, "rb") as f:
        return f.read()


def entries(archive):
    """(header offset, header size, flags, packSize, unpSize, unpVersion, method, name field) of file headers."""
    pos = 7 + struct.unpack_from("<H", archive, 7 + 5)[0]
    while pos + 7 <= len(archive):
        _, kind, flags, size = struct.unpack_from("<HBHH", archive, pos)
        if size < 7:
            break
        data = 0
        if kind in (0x74, 0x7A):
            pack, unp = struct.unpack_from("<II", archive, pos + 7)
            version, method, name_size = struct.unpack_from("<BBH", archive, pos + 24)
            name_at = pos + 32 + (8 if flags & 0x100 else 0)
            if kind == 0x74:
                yield pos, size, flags, pack, unp, version, method, archive[name_at:name_at + name_size]
            data = pack
        if kind == 0x7B:
            break
        pos += size + data


def save(target, name, data):
    d = os.path.join(outdir, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


with tempfile.TemporaryDirectory() as tmp:
    sets = {
        "stored": build(tmp, "stored", {"a.txt": b"hello\n", "dir/b.bin": bytes(range(40)), "empty": None},
                        ["--store"]),
        "packed": build(tmp, "packed", {"text.txt": TEXT, "zero.bin": bytes(3000)}, ["--level", "3"]),
        "solid": build(tmp, "solid", {"one.txt": TEXT, "two.txt": TEXT[::-1], "three.txt": TEXT[100:900]},
                       ["--solid", "--level", "5"]),
        "names": build(tmp, "names", {"\u0436\u0443\u043a.txt": b"x", "caf\u00e9 \u6587\u4ef6.txt": b"yy"},
                       ["--store", "--names", "utf8"]),
        "compact": build(tmp, "compact", {"\u0436\u0443\u043a.txt": b"x", "na\u00efve.txt": b"z"},
                         ["--store", "--names", "compact"]),
    }
    for name, archive in sets.items():
        save("header_walk", name, archive[7:])
        solid = struct.unpack_from("<H", archive, 10)[0] & 0x08
        save("extract", name, bytes([1 if solid else 0]) + archive[20:])
        for i, (pos, size, flags, pack, unp, version, method, field) in enumerate(entries(archive)):
            save("unicode_names", "%s-%d" % (name, i), field)
            if method != 0x30 and pack:
                data = archive[pos + size:pos + size + pack]
                option = 1 if version == 36 else 0
                save("lz_decoder", "%s-%d" % (name, i), bytes([option]) + struct.pack("<I", unp) + data)

# The front end's texts are not archives: the script, the message block and
# the command line get small hand-written seeds (UTF-16LE).
def utf16(text):
    return text.encode("utf-16-le")


SCRIPTS = {
    "install": ";The comment below contains SFX script commands\r\n\r\nPath=App\r\nSavePath\r\n"
               "Setup=setup.exe /q\r\nPresetup=pre.exe\r\nTitle=Demo %S%\r\nSilent=1\r\nOverwrite=1\r\n"
               "Update=U\r\nShortcut=D, \"app.exe\", \"\", \"Demo app\", \"Demo\", \"app.ico\"\r\n",
    "blocks": "Text\r\n{\r\n<b>Hello</b> world\r\n}\r\nLicense=Licence\r\n{\r\nTerms\\nmore\r\n}\r\n"
              "TempMode=Question?,Caption\r\nDelete=%T%\\old\r\nPath=\"C:\\\\Program Files\\\\x\"\r\n",
    "temp": "TempMode\r\nSetup=run.exe\r\nText=inline\r\nKivSFX\r\n",
}
for name, text in SCRIPTS.items():
    save("script", name, utf16(text))
save("catalog", "block", b"\0" + utf16(
    "5d6eef3b=\"Failure\"\r\n623a7a18=\"From \\\"%s\\\"\\nnext\"\n50a17ae8=\"RTL\"\r\r\n3478d231=\"120*110\"\r\n"))
save("catalog", "module", b"\1" + b"MZ" + bytes(200) + b"no block here")
for name, line in {"switches": "setup.exe -d\"C:\\Target dir\" -s2 -sp\"-a \\\"b\\\"\" -el",
                   "quotes": "\"C:\\a b\\m.exe\" -s -p\"pw\" \"x\"\"y\" plain\\\\\"q\""}.items():
    save("command_line", name, utf16(line))


# The filter machine and the filter records get hand-assembled programs.
class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, count):
        self.bits += [(value >> (count - 1 - i)) & 1 for i in range(count)]

    def number(self, v):
        for tag, width, limit in ((0, 4, 16), (1, 8, 256), (2, 16, 65536), (3, 32, 1 << 32)):
            if v < limit and not (tag == 1 and v < 16):
                self.put(tag, 2)
                self.put(v, width)
                return

    def data(self):
        bits = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


BYTE_OPS = {0, 1, 2, 3, 9, 10, 11, 12, 23, 24, 25, 26, 27, 34, 35, 36, 37, 38}  # ops with a byte-mode bit
OPERANDS = [2, 2, 2, 2, 1, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1,
            1, 1, 0, 1, 2, 2, 2, 1, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 0]


def program(commands, const=b""):
    """commands: (op, byte_mode, operands); operands ('r', n) | ('i', v) | ('m', reg, off) | ('a', addr)."""
    b = Bits()
    b.put(1 if const else 0, 1)
    if const:
        b.number(len(const) - 1)
        for c in const:
            b.put(c, 8)
    for op, byte_mode, args in commands:
        if op < 8:
            b.put(op, 4)
        else:
            b.put(op + 24, 6)
        if op in BYTE_OPS:
            b.put(1 if byte_mode else 0, 1)
        assert len(args) == OPERANDS[op]
        for a in args:
            if a[0] == 'r':
                b.put(8 | a[1], 4)
            elif a[0] == 'i':
                if byte_mode:
                    b.put(0, 2)
                    b.put(a[1], 8)
                else:
                    b.put(0, 2)
                    b.number(a[1])
            elif a[0] == 'm' and a[2] == 0:
                b.put(0b010, 3)
                b.put(a[1], 3)
            elif a[0] == 'm':
                b.put(0b0110, 4)
                b.put(a[1], 3)
                b.number(a[2])
            else:
                b.put(0b0111, 4)
                b.number(a[1])
    body = b.data()
    x = 0
    for c in body:
        x ^= c
    return bytes([x]) + body


G = 0x3C000
MOV, CMP, ADD, SUB, JZ, JNZ, INC, DEC, JMP, XOR, AND, OR, TEST, JS, JNS, JB, JBE, JA, JAE, PUSH, POP, CALL, RET, \
    NOT, SHL, SHR, SAR, NEG, PUSHA, POPA, PUSHF, POPF, MOVZX, MOVSX, XCHG, MUL, DIV, ADC, SBB, PRINT = range(40)
PROGRAMS = {
    # XOR every byte of the block with 0x55; output in place.
    "xor": program([(MOV, False, [('r', 0), ('i', 0)]),
                    (XOR, True, [('m', 0, 0), ('i', 0x55)]),
                    (INC, False, [('r', 0)]),
                    (CMP, False, [('r', 0), ('r', 4)]),
                    (JB, False, [('i', 256 + 1)]),
                    (MOV, False, [('a', G + 0x1C), ('r', 4)]),
                    (RET, False, [])]),
    # Delta decoding into the second half, with a call, the stack and flags.
    "delta": program([(MOV, False, [('r', 1), ('r', 4)]),
                      (MOV, False, [('r', 0), ('i', 0)]),
                      (MOV, False, [('r', 2), ('i', 0)]),
                      (CALL, False, [('i', 256 + 8)]),
                      (MOV, False, [('a', G + 0x20), ('r', 4)]),
                      (MOV, False, [('a', G + 0x1C), ('r', 4)]),
                      (MOV, False, [('a', G + 0x30), ('i', 16)]),
                      (RET, False, []),
                      (PUSHF, False, []),
                      (SUB, True, [('r', 2), ('m', 0, 0)]),
                      (MOV, True, [('m', 1, 0), ('r', 2)]),
                      (INC, False, [('r', 0)]),
                      (INC, False, [('r', 1)]),
                      (CMP, False, [('r', 0), ('r', 4)]),
                      (JB, False, [('i', 256 + 9)]),
                      (POPF, False, []),
                      (RET, False, [])]),
    # Arithmetic over constant data, then a jump out of range.
    "arith": program([(MOVZX, False, [('r', 3), ('a', G + 0x40)]),
                      (MUL, False, [('r', 3), ('i', 0x10001)]),
                      (DIV, False, [('r', 3), ('i', 7)]),
                      (SHL, False, [('r', 3), ('i', 3)]),
                      (SAR, False, [('r', 3), ('i', 1)]),
                      (ADC, False, [('r', 3), ('m', 7, 4)]),
                      (NEG, False, [('r', 3)]),
                      (XCHG, False, [('r', 3), ('m', 6, 0x100)]),
                      (PUSHA, False, []),
                      (POPA, False, []),
                      (JMP, False, [('i', 256 + 1000)])], const=b"constant data!"),
}
for name, code in PROGRAMS.items():
    regs = struct.pack("<7I", 1, 2, 3, G, 200, 1, 0)
    header = bytearray(64)
    save("filter_vm", name, regs + struct.pack("<H", len(code)) + code + bytes(header) + TEXT[:300])


def record(flags, filter_number=None, start=0, length=None, regs=None, code=None, global_data=None):
    b = Bits()
    if filter_number is not None:
        flags |= 0x80
        b.number(filter_number)
    b.number(start)
    if length is not None:
        flags |= 0x20
        b.number(length)
    if regs is not None:
        flags |= 0x10
        mask = sum(1 << i for i in regs)
        b.put(mask, 7)
        for i in sorted(regs):
            b.number(regs[i])
    if code is not None:
        b.number(len(code))
        for c in code:
            b.put(c, 8)
    if global_data is not None:
        flags |= 0x08
        b.number(len(global_data))
        for c in global_data:
            b.put(c, 8)
    body = b.data()
    n = len(body)
    if n <= 6:
        head = bytes([flags | (n - 1)])
    elif n < 7 + 256:
        head = bytes([flags | 6, n - 7])
    else:
        head = bytes([flags | 7, n >> 8, n & 0xFF])
    return b"\x01" + head + body


def flush(advance, shift=0):
    return bytes([shift << 5]) + struct.pack("<H", advance)


save("filter_records", "one", record(0, 1, 0, 500, code=PROGRAMS["xor"]) + flush(600) + flush(100))
save("filter_records", "reuse",
     record(0, 1, 10, 300, code=PROGRAMS["delta"]) + record(0, None, 400) + flush(2000) +
     record(0, 2, 5, 64, regs={1: 7, 6: 0x1000}, code=PROGRAMS["xor"], global_data=b"kept") +
     record(0x40, 1, 3, 200) + flush(0x4000, 2) + record(0, 0, 0, 10, code=PROGRAMS["arith"]) + flush(50))
save("filter_records", "deferred", flush(100) + record(0, 1, 0x8000, 0x20000, code=PROGRAMS["delta"]) +
     flush(0x2000, 3) + flush(0x3000, 4) + flush(0x100))

with tempfile.TemporaryDirectory() as tmp:
    for name, options in {"ppm-text": ["--method", "ppm"],
                          "ppm-order": ["--method", "ppm", "--ppm-order", "8", "--ppm-memory", "1"]}.items():
        archive = build(tmp, name, {"text.txt": TEXT + TEXT[::-1]}, options)
        for pos, size, flags, pack, unp, version, method, field in entries(archive):
            save("ppm_decoder", name, archive[pos + size:pos + size + pack])
