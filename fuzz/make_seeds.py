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
