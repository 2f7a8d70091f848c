#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the released versions of CHANGELOG.md (Keep a Changelog) as a Debian changelog."""
import datetime
import email.utils
import re
import sys
import textwrap

USAGE = "usage: debian_changelog.py CHANGELOG.md PACKAGE 'NAME <EMAIL>'"
VERSION = re.compile(r"^## \[(\d[^\]]*)\] - (\d{4}-\d{2}-\d{2})\s*$")
WIDTH = 78


def plain(text):
    """Markdown inline markup to plain text: links keep their words, code loses its quotes."""
    text = re.sub(r"\[([^\]]+)\]\([^)]*\)", r"\1", text)
    return text.replace("`", "")


def wrapped(text, first, rest):
    return textwrap.wrap(plain(" ".join(text.split())), WIDTH, initial_indent=first,
                         subsequent_indent=rest, break_on_hyphens=False)


def releases(lines):
    """(version, date, [markdown lines]) per released version, newest first; Unreleased is left out."""
    found, current = [], None
    for line in lines:
        if line.startswith("## "):
            match = VERSION.match(line)
            current = (match.group(1), match.group(2), []) if match else None
            if current:
                found.append(current)
        elif line.startswith("[") and "]: " in line:
            current = None  # link references close the last section
        elif current:
            current[2].append(line.rstrip())
    return found


def entry(package, maintainer, version, date, body):
    """One Debian changelog entry: paragraphs, "Added:"-style headings and "*" items."""
    blocks, block = [], []
    for line in body + [""]:
        starts_block = not line.strip() or line.startswith(("### ", "- "))
        if starts_block and block:
            blocks.append(block)
            block = []
        if line.strip():
            block.append(line)
    out = []
    for block in blocks:
        head, text = block[0], " ".join(block)
        if head.startswith("### "):
            out += ["", f"  {head[4:].strip()}:"]
        elif head.startswith("- "):
            out += wrapped(text[2:], "  * ", "    ")
        else:
            out += [""] + wrapped(text, "  ", "  ")
    day = datetime.datetime.strptime(date, "%Y-%m-%d").replace(tzinfo=datetime.timezone.utc)
    return ([f"{package} ({version}) unstable; urgency=medium"] + out +
            ["", f" -- {maintainer}  {email.utils.format_datetime(day)}", ""])


def main(argv):
    if len(argv) != 4:
        sys.exit(USAGE)
    with open(argv[1], encoding="utf-8") as f:
        found = releases(f.read().splitlines())
    if not found:
        sys.exit(f"{argv[1]}: no released version (## [X.Y.Z] - YYYY-MM-DD)")
    lines = []
    for version, date, body in found:
        lines += entry(argv[2], argv[3], version, date, body)
    sys.stdout.write("\n".join(lines).rstrip("\n") + "\n")


if __name__ == "__main__":
    main(sys.argv)
