#!/usr/bin/env python3
"""Every change the run makes to the machine goes through src/effects: no file of
src/stages or src/external calls a platform function (or one of the program's own
removal primitives) that deletes, writes, moves, schedules, registers or starts anything.

    effects_only.py SRC_FOLDER

Comments and text literals are left out of the search. Before the sources, the check
runs on a sample of its own, so that a search that could find nothing fails too."""
import pathlib
import re
import sys

# The calls that change the machine, by name: the platform's and the program's own
# primitives below the effects (held_items), and the creation dispositions of CreateFile.
FORBIDDEN = [
    "DeleteFileA", "DeleteFileW", "RemoveDirectoryA", "RemoveDirectoryW",
    "CreateDirectoryA", "CreateDirectoryW", "MoveFileA", "MoveFileW", "MoveFileExA",
    "MoveFileExW", "CopyFileA", "CopyFileW", "SetFileAttributesA", "SetFileAttributesW",
    "SetFileInformationByHandle", "NtSetInformationFile", "SetEndOfFile", "WriteFile",
    "CREATE_NEW", "CREATE_ALWAYS", "OPEN_ALWAYS", "TRUNCATE_EXISTING",
    "RegDeleteKeyA", "RegDeleteKeyW", "RegDeleteKeyExA", "RegDeleteKeyExW",
    "RegDeleteValueA", "RegDeleteValueW", "RegDeleteTreeA", "RegDeleteTreeW",
    "RegSetValueA", "RegSetValueW", "RegSetValueExA", "RegSetValueExW",
    "RegCreateKeyA", "RegCreateKeyW", "RegCreateKeyExA", "RegCreateKeyExW", "NtDeleteKey",
    "CreateProcessA", "CreateProcessW", "WinExec", "ShellExecuteA", "ShellExecuteW",
    "ShellExecuteExA", "ShellExecuteExW", "RemoveFontResourceA", "RemoveFontResourceW",
    "RemoveFontResourceExA", "DllUnregisterServer",
    "removeFileAt", "removeFolderAt", "deleteHeldItem", "removeHeldFolder",
]
PATTERN = re.compile(r"\b(" + "|".join(map(re.escape, FORBIDDEN)) + r")\b")
FOLDERS = ("stages", "external")


def code_only(text):
    """The text with comments and string and character literals blanked, lines kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(" ")
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def findings(name, text):
    code = code_only(text)
    return [f"{name}:{code.count(chr(10), 0, m.start()) + 1}: {m.group(1)}"
            for m in PATTERN.finditer(code)]


SAMPLE = '''// DeleteFileA in a comment is no call
const char* text = "RegDeleteValueA";
int f(const char* path) { return DeleteFileA(path); }
'''


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    caught = findings("sample.cpp", SAMPLE)
    if caught != ["sample.cpp:3: DeleteFileA"]:
        sys.exit(f"the check does not find the sample's one call: {caught}")
    src = pathlib.Path(sys.argv[1])
    files = sorted(p for folder in FOLDERS for p in (src / folder).glob("*.[ch]*"))
    if not files:
        sys.exit(f"no sources under {src}")
    found = [f for p in files for f in findings(str(p.relative_to(src)), p.read_text())]
    for line in found:
        print(f"{line}: changes the machine outside src/effects")
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    main()
