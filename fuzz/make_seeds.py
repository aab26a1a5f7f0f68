# Writes the seed archives of the ReadArchive fuzz target into the directory
# given: small archives of Python's zipfile in the forms the reader meets
# (stored, deflated, comments, extra fields, streamed with data descriptors,
# a preamble, an empty archive, the ZIP64 forms), plus damaged variants of
# one of them.
import io
import os
import sys
import zipfile


class Unseekable(io.RawIOBase):
    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def make(method, streamed=False, comment=b"", extra=b""):
    target = Unseekable() if streamed else io.BytesIO()
    with zipfile.ZipFile(target, "w", method) as z:
        z.writestr("a.txt", "hello, hello, hello\n")
        info = zipfile.ZipInfo("dir/b.bin", (1999, 12, 31, 23, 59, 58))
        info.compress_type = method
        info.comment = b"entry comment"
        info.extra = extra
        z.writestr(info, bytes(range(256)) * 2)
        z.writestr("dir/", "")
        z.comment = comment
    return bytes(target.data if streamed else target.getvalue())


def make_zip64(streamed=False, records=False):
    # Python writes the zip64 fields of the central headers and the zip64 end
    # records only past its limits: lowered, a small archive has them all.
    limits = (zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT)
    if records:
        zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = 16, 1
    try:
        target = Unseekable() if streamed else io.BytesIO()
        with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
            with z.open("a.txt", "w", force_zip64=True) as w:
                w.write(b"hello, hello, hello\n" * 4)
            z.writestr("b.bin", bytes(range(256)))
    finally:
        zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = limits
    return bytes(target.data if streamed else target.getvalue())


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {
        "stored.zip": make(zipfile.ZIP_STORED),
        "deflated.zip": make(zipfile.ZIP_DEFLATED, comment=b"archive comment"),
        "streamed.zip": make(zipfile.ZIP_DEFLATED, streamed=True),
        "extra.zip": make(zipfile.ZIP_STORED, extra=b"zz\x03\x00abc"),
        "empty.zip": make(zipfile.ZIP_STORED)[0:0] + b"PK\x05\x06" + bytes(18),
        "zip64-local.zip": make_zip64(),
        "zip64-streamed.zip": make_zip64(streamed=True),
        "zip64-records.zip": make_zip64(records=True),
    }
    seeds["preamble.zip"] = b"MZ stub PK\x01\x02 P" + seeds["stored.zip"]
    base = seeds["stored.zip"]
    seeds["truncated.zip"] = base[: len(base) * 2 // 3]
    seeds["garbage.zip"] = base + b"trailing"
    flipped = bytearray(base)
    flipped[len(base) - 40] ^= 0xFF
    seeds["flipped.zip"] = bytes(flipped)
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


main()
