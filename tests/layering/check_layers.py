#!/usr/bin/env python3
"""Checks that every include of core/, apps/ and native/ points down the layer list, and
that the namespaces of core/ follow its folders.

The layer list is docs/layers.txt. Each `#include "core/..."` or `#include "apps/..."`
line of a file under core/ or apps/ is checked against it; every include that points up
the list, or across it between folders of one layer without an "allow" line, is named
with its file and line, and the check fails. A file belongs to the longest folder of the
list that holds it, so apps/desktop/commands/x.cpp is in apps/desktop/commands when that
folder is listed, and a sub-folder of a listed folder whose other sub-folders are listed
must be listed too.

Each `namespace tep_core::<name>` a file of core/<folder> opens must be <folder> itself,
`testing`, a namespace of another folder (a file may declare another folder's names), or
one of the names a "namespaces" line gives that folder; a name on such a line that no file
of the folder opens any more is named too, so the exceptions stay true.

A folder of native/ holds a program of its own: a "confine" line names what it may include
outside itself (the computer-use helper: core/base alone), and nothing of core/ or apps/
includes native/. The confinement holds for its test code too.

Usage: check_layers.py <source root>
       check_layers.py --self-test
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*"((?:core|apps|native)/[^"]+)"')
NAMESPACE = re.compile(r'^\s*namespace\s+tep_core::(\w+)')
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc")


class LayerError(Exception):
    pass


def read_layers(path):
    """Answers ({folder: layer index}, [layer names], {(from, to)} allowed in a layer,
    {folder: {namespace}} of the namespaces lines, {folder: [folder]} of the confine
    lines)."""
    rank, names, allowed, namespaces, confined = {}, [], set(), {}, {}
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
            elif line.startswith("namespaces "):
                folder, sep, given = line[len("namespaces "):].partition(":")
                if not sep or not given.split():
                    raise LayerError(
                        f"{path}:{number}: a namespaces line reads `namespaces core/a: x y`")
                namespaces.setdefault(folder.strip(), set()).update(given.split())
            elif line.startswith("confine "):
                folder, sep, given = line[len("confine "):].partition(":")
                if not sep or not given.split() or not folder.strip().startswith("native/"):
                    raise LayerError(
                        f"{path}:{number}: a confine line reads `confine native/a: core/x ...`")
                confined.setdefault(folder.strip(), []).extend(given.split())
            else:
                raise LayerError(f"{path}:{number}: unreadable line: {raw.strip()}")
    for source, target in allowed:
        for folder in (source, target):
            if folder not in rank:
                raise LayerError(f"{path}: allow names {folder}, which is in no layer")
        if rank[source] != rank[target]:
            raise LayerError(f"{path}: allow {source} -> {target} joins two layers")
    for folder in namespaces:
        if folder not in rank or not folder.startswith("core/"):
            raise LayerError(f"{path}: namespaces names {folder}, which is no layered folder of core/")
    for folder, given in confined.items():
        for target in given:
            if target not in rank:
                raise LayerError(f"{path}: confine names {target}, which is in no layer")
    return rank, names, allowed, namespaces, confined


def confinement_of(relative, confined):
    """The confined folder of native/ that holds the file, else None."""
    for folder in confined:
        if relative.startswith(folder + "/"):
            return folder
    return None


def folder_of(relative, rank):
    """The longest listed folder that holds the file; else core/<subsystem> for files of
    core/ and apps/<application> for files of apps/."""
    parts = relative.split("/")
    if len(parts) < 3:
        return None
    for count in range(len(parts) - 1, 1, -1):
        candidate = "/".join(parts[:count])
        if candidate in rank:
            return candidate
    return "/".join(parts[:2])


def unlisted_sub_folder(relative, folder, rank):
    """The sub-folder of `folder` that holds the file when `folder` has listed sub-folders
    and this one is not among them, else None."""
    rest = relative[len(folder) + 1:].split("/")
    if len(rest) < 2 or not any(other.startswith(folder + "/") for other in rank):
        return None
    return folder + "/" + rest[0]


def is_test_code(relative):
    name = os.path.basename(relative)
    return (name.endswith("_test.cpp") or name.endswith("test_support.hpp") or
            "/testing/" in relative)


def check(root):
    """Answers the list of violations, each "file:line: sentence"."""
    rank, names, allowed, namespaces, confined = read_layers(
        os.path.join(root, "docs", "layers.txt"))
    # A namespace another folder owns: its own name, or one its namespaces line gives it.
    owned = {folder.split("/", 1)[1] for folder in rank if folder.startswith("core/")}
    for given in namespaces.values():
        owned |= given
    opened = {folder: set() for folder in namespaces}
    problems = []
    for top in ("core", "apps", "native"):
        for directory, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(directory, name)
                relative = os.path.relpath(path, root).replace(os.sep, "/")
                source = folder_of(relative, rank)
                if source is None:
                    continue
                if source not in rank:
                    problems.append(f"{relative}:1: {source} is in no layer of docs/layers.txt")
                    continue
                unlisted = unlisted_sub_folder(relative, source, rank)
                if unlisted:
                    problems.append(f"{relative}:1: {unlisted} is in no layer of docs/layers.txt")
                    continue
                test_code = is_test_code(relative)
                confinement = confinement_of(relative, confined)
                own = source.split("/", 1)[1] if top == "core" else None
                with open(path, encoding="utf-8", errors="replace") as stream:
                    for number, line in enumerate(stream, 1):
                        named = NAMESPACE.match(line) if own else None
                        if named:
                            namespace = named.group(1)
                            if namespace in namespaces.get(source, ()):
                                opened[source].add(namespace)
                            elif namespace not in (own, "testing") and namespace not in owned:
                                problems.append(
                                    f"{relative}:{number}: opens namespace tep_core::{namespace}, "
                                    f"which is not {source}'s own and no namespaces line of "
                                    f"docs/layers.txt gives it")
                            continue
                        found = INCLUDE.match(line)
                        if not found:
                            continue
                        included = found.group(1)
                        where = f"{relative}:{number}: includes {included}"
                        if top != "native" and included.startswith("native/"):
                            problems.append(f"{where}: core/ and apps/ never include native/")
                            continue
                        if confinement and not included.startswith(confinement + "/"):
                            allowed_here = confined[confinement]
                            if folder_of(included, rank) not in allowed_here:
                                problems.append(
                                    f"{where}: {confinement} includes only "
                                    f"{', '.join(allowed_here)} outside its own folder")
                            continue
                        target = folder_of(included, rank)
                        if target is None or target == source:
                            continue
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
    for folder in sorted(namespaces):
        for namespace in sorted(namespaces[folder] - opened[folder]):
            problems.append(
                f"docs/layers.txt:1: the namespaces line of {folder} gives tep_core::{namespace}, "
                f"which no file of {folder} opens")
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
            "layer shell: apps/x/shell\nlayer commands: apps/x/commands\n"
            "layer assembly: apps/x/app\nlayer top: apps/x\nallow core/c -> core/b\n"
            "namespaces core/c: c_extra\nnamespaces core/d: gone\n"
            "layer helper_core: native/h/core\nlayer helper_app: native/h/app\n"
            "layer helper_main: native/h\nconfine native/h: core/a\n")
        put("core/a/up.cpp", '#include "core/a/up.hpp"\n\n#include "core/b/b.hpp"\n'
            "namespace tep_core::a {\n}\n")
        put("core/b/side.cpp", '#include "core/d/d.hpp"\n')
        put("core/b/named.cpp", "namespace tep_core::elsewhere {\n}\n")
        put("core/c/fine.cpp", '#include "core/b/b.hpp"\n#include "core/a/a.hpp"\n'
            "namespace tep_core::c_extra::inner {\n}\nnamespace tep_core::a {\nclass A;\n}\n")
        put("core/a/up_test.cpp", '#include "core/b/b.hpp"\nnamespace tep_core::testing {\n}\n')
        put("core/a/testing/fixture.hpp", '#include "apps/x/app.hpp"\n')
        put("core/e/new.cpp", "")
        put("apps/x/main.cpp", '#include "core/d/d.hpp"\n#include "apps/x/app/run.hpp"\n')
        put("apps/x/shell/window.cpp", '#include "apps/x/commands/table.hpp"\n')
        put("apps/x/commands/table.cpp", '#include "apps/x/shell/window.hpp"\n'
            '#include "apps/x/app/handle.hpp"\n')
        put("apps/x/commands/table_test.cpp", '#include "apps/x/app/handle.hpp"\n')
        put("apps/x/app/run.cpp", '#include "apps/x/commands/table.hpp"\n'
            "namespace tep_core::anything {\n}\n")
        put("apps/x/extra/more.cpp", "")
        # The helper of native/h may include core/a and itself, downwards, and nothing
        # else; nothing of core/ or apps/ includes it.
        put("native/h/main.cpp", '#include "native/h/app/run.hpp"\n#include "core/a/a.hpp"\n')
        put("native/h/app/run.cpp", '#include "native/h/core/rule.hpp"\n'
            '#include "native/h/app/testing/fake.hpp"\n#include "core/b/b.hpp"\n')
        put("native/h/app/testing/fake.cpp", '#include "apps/x/app/handle.hpp"\n')
        put("native/h/app/run_test.cpp", '#include "core/c/c.hpp"\n')
        put("native/h/core/rule.cpp", '#include "native/h/app/run.hpp"\n')
        put("core/b/uses_helper.cpp", '#include "native/h/core/rule.hpp"\n')
        put("apps/x/commands/helper.cpp", '#include "native/h/core/rule.hpp"\n')
        got = check(root)
    want = [
        "core/a/testing/fixture.hpp:1: includes apps/x/app.hpp: core/ never includes apps/",
        "core/a/up.cpp:3: includes core/b/b.hpp, which is in layer mid above core/a (layer low)",
        "core/b/side.cpp:1: includes core/d/d.hpp: core/b and core/d are both in layer mid and "
        "no allow line joins them",
        "core/e/new.cpp:1: core/e is in no layer of docs/layers.txt",
        "apps/x/shell/window.cpp:1: includes apps/x/commands/table.hpp, which is in layer "
        "commands above apps/x/shell (layer shell)",
        "apps/x/commands/table.cpp:2: includes apps/x/app/handle.hpp, which is in layer "
        "assembly above apps/x/commands (layer commands)",
        "apps/x/extra/more.cpp:1: apps/x/extra is in no layer of docs/layers.txt",
        "core/b/named.cpp:1: opens namespace tep_core::elsewhere, which is not core/b's own and "
        "no namespaces line of docs/layers.txt gives it",
        "docs/layers.txt:1: the namespaces line of core/d gives tep_core::gone, which no file of "
        "core/d opens",
        "native/h/app/run.cpp:3: includes core/b/b.hpp: native/h includes only core/a outside "
        "its own folder",
        "native/h/app/testing/fake.cpp:1: includes apps/x/app/handle.hpp: native/h includes only "
        "core/a outside its own folder",
        "native/h/app/run_test.cpp:1: includes core/c/c.hpp: native/h includes only core/a "
        "outside its own folder",
        "native/h/core/rule.cpp:1: includes native/h/app/run.hpp, which is in layer helper_app "
        "above native/h/core (layer helper_core)",
        "core/b/uses_helper.cpp:1: includes native/h/core/rule.hpp: core/ and apps/ never "
        "include native/",
        "apps/x/commands/helper.cpp:1: includes native/h/core/rule.hpp: core/ and apps/ never "
        "include native/",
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
        print(f"{len(problems)} include(s) or namespace(s) break the rules of docs/layers.txt.")
        return 1
    print("Every include of core/, apps/ and native/ points down the layer list, and the "
          "namespaces of core/ follow its folders.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
