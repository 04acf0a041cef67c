#!/usr/bin/env python3
"""Reads the version resource back from a built wadpair.exe and checks it against the version.

    check_version_resource.py <wadpair.exe> <version>

Needs Debian's python3-pefile; without it the check is reported as skipped (status 77).
"""

import sys

try:
    import pefile
except ImportError:
    print("skipped: python3-pefile is not installed")
    sys.exit(77)


def main():
    exe, version = sys.argv[1], sys.argv[2]
    pe = pefile.PE(exe)
    strings = {}
    for info in getattr(pe, "FileInfo", None) or []:
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                for key, value in table.entries.items():
                    strings[key.decode()] = value.decode()
    wanted = {
        "FileVersion": version,
        "ProductVersion": version,
        "ProductName": "wadpair",
    }
    problems = ["%s is %r, not %r" % (key, strings.get(key), value)
                for key, value in wanted.items() if strings.get(key) != value]
    for key in ("FileDescription", "LegalCopyright"):
        if not strings.get(key):
            problems.append("%s is missing" % key)
    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    numbers = [int(part) for part in version.split(".")] + [0]
    if fixed is None:
        problems.append("there is no fixed file information")
    else:
        got = [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
               fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF]
        if got != numbers[:4]:
            problems.append("the file version numbers are %s, not %s" % (got, numbers[:4]))
    if problems:
        print("\n".join(problems))
        sys.exit(1)
    print("version resource: " + ", ".join("%s=%s" % item for item in sorted(strings.items())))


if __name__ == "__main__":
    main()
