#!/usr/bin/env python3
"""Checks that the folders of src/ include one another only downwards.

The floors are listed lowest first in scripts/floors.txt. A file in
src/<floor>/ may include "<floor>/..." of its own floor and of the floors
below it. Every include of a higher floor is printed as
`file:line: <from> -> <to>`, every cycle between folders as
`cycle: a -> b -> a`, and a folder of src/ that the list does not name is an
error too; any of these makes the exit status 1. Files directly in src/
(main.cpp, the composition root) stand above every floor and are not
checked, nor are tests/, tools/ and bench/, which may include anything.

  scripts/check_floors.py [--src DIR] [--floors FILE] [--arrows]

--arrows also prints every arrow between two folders with its count of
includes, highest floor first.
"""

from __future__ import annotations

import argparse
import re
import sys
from collections import Counter, defaultdict
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^\s*#\s*include\s*"([A-Za-z0-9_]+)/')
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c", ".in"}


@dataclass(frozen=True)
class Include:
    path: Path
    line: int
    source: str
    target: str


def read_floors(path: Path) -> list[str]:
    floors = []
    for raw in path.read_text(encoding="utf-8").splitlines():
        name = raw.split("#", 1)[0].strip()
        if name:
            floors.append(name)
    duplicates = [name for name, count in Counter(floors).items() if count > 1]
    if duplicates:
        raise ValueError(f"{path}: listed twice: {', '.join(duplicates)}")
    return floors


def folder_includes(src: Path, folders: set[str]) -> list[Include]:
    """Every include of another folder of src/ by a file in a folder of src/."""
    found = []
    for folder in sorted(folders):
        for path in sorted((src / folder).rglob("*")):
            if not path.is_file() or not any(path.name.endswith(s) for s in SOURCE_SUFFIXES):
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), start=1):
                match = INCLUDE.match(line)
                if match and match.group(1) in folders and match.group(1) != folder:
                    found.append(Include(path, number, folder, match.group(1)))
    return found


def cycles(graph: dict[str, set[str]], order: dict[str, int]) -> list[list[str]]:
    """Every elementary cycle, each once: started at its lowest floor, it only
    passes floors above that one. A tree of a dozen folders has few."""
    found = []

    def walk(start: str, path: list[str]) -> None:
        for nxt in sorted(graph[path[-1]], key=lambda name: order[name]):
            if nxt == start:
                found.append(path + [start])
            elif order[nxt] > order[start] and nxt not in path:
                walk(start, path + [nxt])

    for start in sorted(graph, key=lambda name: order[name]):
        walk(start, [start])
    return found


def check(src: Path, floors_file: Path, show_arrows: bool = False, out=sys.stdout) -> int:
    floors = read_floors(floors_file)
    order = {name: rank for rank, name in enumerate(floors)}
    folders = {path.name for path in src.iterdir() if path.is_dir()}
    base = src.parent
    problems = 0

    for folder in sorted(folders - set(floors)):
        print(f"{(src / folder).relative_to(base)}: folder is not in the floor order ({floors_file.name})", file=out)
        problems += 1
    known = folders & set(floors)

    includes = folder_includes(src, known)
    for inc in includes:
        if order[inc.target] > order[inc.source]:
            print(f"{inc.path.relative_to(base)}:{inc.line}: {inc.source} -> {inc.target}", file=out)
            problems += 1

    graph: dict[str, set[str]] = defaultdict(set)
    for name in known:
        graph[name]
    for inc in includes:
        graph[inc.source].add(inc.target)
    for cycle in cycles(graph, order):
        print("cycle: " + " -> ".join(cycle), file=out)
        problems += 1

    if show_arrows:
        counts = Counter((inc.source, inc.target) for inc in includes)
        for (source, target), count in sorted(counts.items(), key=lambda kv: (-order[kv[0][0]], order[kv[0][1]])):
            mark = "  UPWARD" if order[target] > order[source] else ""
            print(f"  {source} -> {target} {count}{mark}", file=out)

    if problems:
        print(f"floors: {problems} problem(s) in {src.relative_to(base)}/ (order: {floors_file.name})", file=out)
        return 1
    print(f"floors: {len(known)} folders of {src.relative_to(base)}/ include only downwards, no cycle", file=out)
    return 0


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--src", type=Path, default=ROOT / "src")
    parser.add_argument("--floors", type=Path, default=ROOT / "scripts" / "floors.txt")
    parser.add_argument("--arrows", action="store_true", help="print every arrow between folders with its count")
    args = parser.parse_args(argv)
    try:
        return check(args.src.resolve(), args.floors.resolve(), args.arrows)
    except (OSError, ValueError) as error:
        print(f"floors: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
