#!/usr/bin/env python3
"""Checks that every include of core/ and apps/ points down the layer list.

The layer list is docs/layers.txt. Each `#include "core/..."` or `#include "apps/..."`
line of a file under core/ or apps/ is checked against it; every include that points up
the list, or across it between folders of one layer without an "allow" line, is named
with its file and line, and the check fails.

Usage: check_layers.py <source root>
       check_layers.py --self-test
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*"((?:core|apps)/[^"]+)"')
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc")


class LayerError(Exception):
    pass


def read_layers(path):
    """Answers ({folder: layer index}, [layer names], {(from, to)} allowed in a layer)."""
    rank, names, allowed = {}, [], set()
    with open(path, encoding="utf-8") as stream:
        for number, raw in enumerate(stream, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("layer "):
                name, sep, folders = line[len("layer "):].partition(":")
                if not sep or not folders.split():
                    raise LayerError(f"{path}:{number}: a layer line needs a name and folders")
                for folder in folders.split():
                    if folder in rank:
                        raise LayerError(f"{path}:{number}: {folder} is listed twice")
                    rank[folder] = len(names)
                names.append(name.strip())
            elif line.startswith("allow "):
                source, arrow, target = line[len("allow "):].partition("->")
                if not arrow:
                    raise LayerError(f"{path}:{number}: an allow line reads `allow a -> b`")
                allowed.add((source.strip(), target.strip()))
            else:
                raise LayerError(f"{path}:{number}: unreadable line: {raw.strip()}")
    for source, target in allowed:
        for folder in (source, target):
            if folder not in rank:
                raise LayerError(f"{path}: allow names {folder}, which is in no layer")
        if rank[source] != rank[target]:
            raise LayerError(f"{path}: allow {source} -> {target} joins two layers")
    return rank, names, allowed


def folder_of(relative):
    """core/<subsystem> for files of core/, apps/<application> for files of apps/."""
    parts = relative.split("/")
    if len(parts) < 3:
        return None
    return "/".join(parts[:2])


def is_test_code(relative):
    name = os.path.basename(relative)
    return (name.endswith("_test.cpp") or name.endswith("test_support.hpp") or
            "/testing/" in relative)


def check(root):
    """Answers the list of violations, each "file:line: sentence"."""
    rank, names, allowed = read_layers(os.path.join(root, "docs", "layers.txt"))
    problems = []
    for top in ("core", "apps"):
        for directory, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(directory, name)
                relative = os.path.relpath(path, root).replace(os.sep, "/")
                source = folder_of(relative)
                if source is None:
                    continue
                if source not in rank:
                    problems.append(f"{relative}:1: {source} is in no layer of docs/layers.txt")
                    continue
                test_code = is_test_code(relative)
                with open(path, encoding="utf-8", errors="replace") as stream:
                    for number, line in enumerate(stream, 1):
                        found = INCLUDE.match(line)
                        if not found:
                            continue
                        included = found.group(1)
                        target = folder_of(included)
                        if target is None or target == source:
                            continue
                        where = f"{relative}:{number}: includes {included}"
                        if target not in rank:
                            problems.append(f"{where}, whose folder is in no layer")
                        elif top == "core" and target.startswith("apps/"):
                            problems.append(f"{where}: core/ never includes apps/")
                        elif test_code:
                            continue
                        elif rank[target] > rank[source]:
                            problems.append(
                                f"{where}, which is in layer {names[rank[target]]} above "
                                f"{source} (layer {names[rank[source]]})")
                        elif rank[target] == rank[source] and (source, target) not in allowed:
                            problems.append(
                                f"{where}: {source} and {target} are both in layer "
                                f"{names[rank[source]]} and no allow line joins them")
    return problems


def self_test():
    """Runs the check on a small tree with one fault of each kind and one clean file."""
    with tempfile.TemporaryDirectory() as root:
        def put(relative, text):
            path = os.path.join(root, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as stream:
                stream.write(text)

        put("docs/layers.txt", "layer low: core/a\nlayer mid: core/b core/c core/d\n"
            "layer top: apps/x\nallow core/c -> core/b\n")
        put("core/a/up.cpp", '#include "core/a/up.hpp"\n\n#include "core/b/b.hpp"\n')
        put("core/b/side.cpp", '#include "core/d/d.hpp"\n')
        put("core/c/fine.cpp", '#include "core/b/b.hpp"\n#include "core/a/a.hpp"\n')
        put("core/a/up_test.cpp", '#include "core/b/b.hpp"\n')
        put("core/a/testing/fixture.hpp", '#include "apps/x/app.hpp"\n')
        put("core/e/new.cpp", "")
        put("apps/x/main.cpp", '#include "core/d/d.hpp"\n')
        got = check(root)
    want = [
        "core/a/testing/fixture.hpp:1: includes apps/x/app.hpp: core/ never includes apps/",
        "core/a/up.cpp:3: includes core/b/b.hpp, which is in layer mid above core/a (layer low)",
        "core/b/side.cpp:1: includes core/d/d.hpp: core/b and core/d are both in layer mid and "
        "no allow line joins them",
        "core/e/new.cpp:1: core/e is in no layer of docs/layers.txt",
    ]
    if sorted(got) != sorted(want):
        print("The layering check did not find what the sample tree holds.")
        print("Found:\n  " + "\n  ".join(sorted(got)))
        print("Expected:\n  " + "\n  ".join(sorted(want)))
        return 1
    print("The layering check finds each kind of fault in the sample tree.")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    try:
        problems = check(argv[1])
    except LayerError as error:
        print(error)
        return 1
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) break the layer list in docs/layers.txt.")
        return 1
    print("Every include of core/ and apps/ points down the layer list.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
