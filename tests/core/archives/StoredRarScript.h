#pragma once

// No rar writer is packaged, so RAR fixtures come from this script: RAR 4 archives
// with stored (uncompressed) entries, written from the format's published block
// headers. Run it as `python3 - out.rar root name...` with the script on standard
// input; every name below root is stored (directories as directory entries, the
// Unix modes and times kept). bsdtar and 7z read its output.
inline constexpr const char* kStoredRarScript = R"PY(
import os, struct, sys, time, zlib

def dos_time(t):
    lt = time.localtime(t)
    return ((lt.tm_year - 1980) << 25) | (lt.tm_mon << 21) | (lt.tm_mday << 16) | \
        (lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec // 2)

def block(kind, flags, body, extra=b""):
    # HEAD_CRC covers everything after itself, up to the end of the header.
    rest = struct.pack("<BHH", kind, flags, 7 + len(body)) + body
    crc = zlib.crc32(rest) & 0xFFFF
    return struct.pack("<H", crc) + rest + extra

def file_block(name, st, data):
    is_dir = (st.st_mode & 0o170000) == 0o040000
    flags = 0x8000 | (0x00E0 if is_dir else 0)
    raw = name.encode("utf-8")
    body = struct.pack("<IIBIIBBHI", len(data), len(data), 3, zlib.crc32(data) & 0xFFFFFFFF,
                       dos_time(st.st_mtime), 20, 0x30, len(raw), st.st_mode) + raw
    return block(0x74, flags, body, data)

out, root, names = sys.argv[1], sys.argv[2], sys.argv[3:]
with open(out, "wb") as f:
    f.write(b"Rar!\x1a\x07\x00")
    f.write(block(0x73, 0, struct.pack("<HI", 0, 0)))
    for name in names:
        path = os.path.join(root, name)
        st = os.lstat(path)
        data = b""
        if not os.path.isdir(path):
            with open(path, "rb") as g:
                data = g.read()
        f.write(file_block(name, st, data))
    f.write(block(0x7B, 0x4000, b""))
)PY";
