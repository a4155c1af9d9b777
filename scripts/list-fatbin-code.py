#!/usr/bin/env python3
"""Lists the device code a program carries: one line per entry, "ptx <arch>"
or "elf <arch>", read from the fatbinaries in its .nv_fatbin section."""
import struct
import subprocess
import sys
import tempfile

FATBIN_MAGIC = 0xBA55ED50
KINDS = {1: "ptx", 2: "elf"}


def section(program):
    with tempfile.NamedTemporaryFile() as out:
        subprocess.run(["objcopy", "-O", "binary", "--only-section=.nv_fatbin", program, out.name],
                       check=True)
        return open(out.name, "rb").read()


def entries(data):
    offset = 0
    while offset + 16 <= len(data):
        magic, _version, header_size, body_size = struct.unpack_from("<IHHQ", data, offset)
        if magic != FATBIN_MAGIC:
            offset += 8  # fatbinaries are 8-byte aligned; skip padding
            continue
        entry = offset + header_size
        end = entry + body_size
        while entry < end:
            kind, _ev, entry_header, payload = struct.unpack_from("<HHIQ", data, entry)
            arch = struct.unpack_from("<I", data, entry + 28)[0]
            yield KINDS.get(kind, "kind%d" % kind), arch
            entry += entry_header + payload
        offset = end


if __name__ == "__main__":
    for kind, arch in entries(section(sys.argv[1])):
        print(kind, arch)
