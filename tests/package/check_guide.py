#!/usr/bin/env python3
"""Every program text that the Japanese guide quotes in 「」 is one the
programs really show: a message, a button or a label found in the sources.
A changed message then fails here instead of leaving the guide wrong. A quote
without Japanese characters (a name such as 「_」) is not a program text; "…"
stands for the part the program fills in.

Usage: check_guide.py GUIDE SOURCE_DIR
"""
import pathlib
import re
import sys


def main():
    guide = pathlib.Path(sys.argv[1]).read_text(encoding="utf-8")
    sources = "\n".join(
        path.read_text(encoding="utf-8", errors="replace")
        for path in sorted(pathlib.Path(sys.argv[2]).rglob("*"))
        if path.suffix in (".cpp", ".h", ".rc") and path.is_file())
    japanese = re.compile(r"[\u3040-\u30ff\u3400-\u9fff\uff00-\uffef]")
    quoted = [text for text in re.findall(r"「([^「」]+)」", guide) if japanese.search(text)]
    missing = []
    for text in quoted:
        pattern = ".*?".join(re.escape(piece) for piece in text.split("…"))
        if not re.search(pattern, sources):
            missing.append(text)
    for text in missing:
        print(f"the guide quotes 「{text}」, which no source file holds")
    print(f"{len(quoted) - len(missing)} of {len(quoted)} quoted texts found in the sources")
    return 1 if missing or not quoted else 0


if __name__ == "__main__":
    sys.exit(main())
