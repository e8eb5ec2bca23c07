"""Prints what a Windows module (PE32 or PE32+ file) shows the loader, read
from its own tables, so that no tool's output layout matters:
  export NAME           one line per exported name (#N for an export that
                        has an ordinal N and no name)
  import DLL NAME       one line per function imported from DLL by name
                        (#N when imported by ordinal N)
  dll DLL               one line per DLL imported, also when nothing is
                        imported from it
Exits 2 with the cause on stderr when the file is not such a module or one
of its tables points outside it, or when it has a delay-load import table
(whose DLLs the import table does not show).

Usage: /usr/bin/python3 pe-names.py MODULE"""
import struct
import sys


class Malformed(Exception):
    """The file is not a PE module, or a table in it points outside it."""


def unpack(data, offset, fmt):
    """The values of struct format fmt (little-endian) at offset."""
    size = struct.calcsize("<" + fmt)
    if offset < 0 or offset + size > len(data):
        raise Malformed(f"reads {size} bytes at {offset}, past the end ({len(data)} bytes)")
    return struct.unpack_from("<" + fmt, data, offset)


def read_sections(data, first, count):
    """(virtual address, virtual size, file offset, file size) per section."""
    sections = []
    for index in range(count):
        _, vsize, vaddr, rsize, roffset = unpack(data, first + 40 * index, "8sIIII")
        sections.append((vaddr, max(vsize, rsize), roffset, rsize))
    return sections


def file_offset(sections, rva):
    """The file offset of relative virtual address rva."""
    for vaddr, vsize, roffset, rsize in sections:
        if vaddr <= rva < vaddr + vsize:
            if rva - vaddr >= rsize:
                raise Malformed(f"address {rva:#x} lies in a section's uninitialised part")
            return roffset + rva - vaddr
    raise Malformed(f"address {rva:#x} lies in no section")


def read_text(data, sections, rva):
    """The zero-terminated ASCII string at rva."""
    start = file_offset(sections, rva)
    end = data.find(b"\0", start)
    if end < 0:
        raise Malformed(f"the string at {rva:#x} has no end")
    return data[start:end].decode("ascii", "backslashreplace")


def read_exports(data, sections, rva):
    """The exported names, and #N for the ordinals that have no name."""
    if rva == 0:
        return []
    base, functions, names, function_table, name_table, ordinal_table = unpack(
        data, file_offset(sections, rva) + 16, "IIIIII")
    found, named = [], set()
    for index in range(names):
        (name_rva,) = unpack(data, file_offset(sections, name_table) + 4 * index, "I")
        (slot,) = unpack(data, file_offset(sections, ordinal_table) + 2 * index, "H")
        found.append(read_text(data, sections, name_rva))
        named.add(slot)
    for slot in range(functions):
        (address,) = unpack(data, file_offset(sections, function_table) + 4 * slot, "I")
        if address != 0 and slot not in named:
            found.append(f"#{base + slot}")
    return found


def read_thunks(data, sections, rva, wide):
    """The names (or #N ordinals) of a zero-terminated import name table."""
    size, fmt = (8, "Q") if wide else (4, "I")
    ordinal_flag = 1 << (8 * size - 1)
    found, index = [], 0
    while True:
        (entry,) = unpack(data, file_offset(sections, rva) + size * index, fmt)
        if entry == 0:
            return found
        if entry & ordinal_flag:
            found.append(f"#{entry & 0xFFFF}")
        else:
            found.append(read_text(data, sections, (entry & 0x7FFFFFFF) + 2))
        index += 1


def read_imports(data, sections, rva, wide):
    """(DLL, [names]) per entry of the import table at rva."""
    if rva == 0:
        return []
    # An import descriptor, 20 bytes: the name table's address at 0 (else
    # the address table's, at 16), the DLL's name at 12; a zero one ends.
    found, index = [], 0
    while True:
        names_rva, _, _, dll_rva, table_rva = unpack(
            data, file_offset(sections, rva) + 20 * index, "IIIII")
        if dll_rva == 0:
            return found
        names_rva = names_rva or table_rva
        dll = read_text(data, sections, dll_rva)
        found.append((dll, read_thunks(data, sections, names_rva, wide) if names_rva else []))
        index += 1


def read_module(data):
    """(exports, imports) of the PE module held in data."""
    if data[:2] != b"MZ":
        raise Malformed("no MZ header")
    (pe,) = unpack(data, 0x3C, "I")
    if unpack(data, pe, "4s")[0] != b"PE\0\0":
        raise Malformed("no PE signature")
    _, section_count, _, _, _, optional_size, _ = unpack(data, pe + 4, "HHIIIHH")
    optional = pe + 24
    (magic,) = unpack(data, optional, "H")
    if magic not in (0x10B, 0x20B):
        raise Malformed(f"unknown optional header magic {magic:#x}")
    wide = magic == 0x20B
    directories = optional + (112 if wide else 96)
    (directory_count,) = unpack(data, directories - 4, "I")

    def directory(index):
        return unpack(data, directories + 8 * index, "I")[0] if index < directory_count else 0

    sections = read_sections(data, optional + optional_size, section_count)
    exports = read_exports(data, sections, directory(0))
    # DLLs loaded on first use would not show in the import table: such a
    # module is refused rather than passed on what is seen.
    if directory(13) != 0:
        raise Malformed("it has a delay-load import table, which is not read here")
    return exports, read_imports(data, sections, directory(1), wide)


def main(path):
    try:
        with open(path, "rb") as module:
            data = module.read()
        exports, imports = read_module(data)
    except (OSError, Malformed) as error:
        print(f"{path}: {error}", file=sys.stderr)
        return 2
    for name in exports:
        print(f"export {name}")
    for dll, names in imports:
        print(f"dll {dll}")
        for name in names:
            print(f"import {dll} {name}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
