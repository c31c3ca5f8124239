#!/usr/bin/env python3
"""Checks that every product folder stands only on the layers below it.

    check_layers.py --source DIR --layers FILE [--links FILE]

The layers file lists the layers top to bottom, one a line: "name: folder folder ...". A source
or header of one folder may include only files of its own folder or of a folder of a lower
layer; so may its libraries link, and no libraries may link in a cycle. An include is placed by
the file it names beside the including file, or else by its first path component: the folder
whose include/<component>/ holds the headers of that name. The links are read from the table
the configured build writes (tests/layers/CMakeLists.txt): one target a line, its name, type,
source folder, link libraries and interface link libraries, separated by tabs.
"""

import argparse
import os
import re
import sys

# Where the product's folders are; tests, benchmarks, fuzz targets and tools may use anything.
PRODUCT_ROOTS = ("src", "bridge", "manifest", "desktop-shell/shared-signin")
NOT_PRODUCT = ("tests", "bench", "fuzz")
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".cpp.in", ".h.in")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


class Layers:
    def __init__(self, path):
        self.path = path
        self.rank = {}   # folder -> index of its layer, 0 at the top
        self.layer = {}  # folder -> name of its layer
        self.count = 0   # layers read
        self.errors = []
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                line = line.split("#", 1)[0].strip()
                if not line:
                    continue
                name, colon, folders = line.partition(":")
                if not colon or not name.strip() or not folders.split():
                    self.errors.append(f"{path}:{number}: not a layer line (name: folder ...)")
                    continue
                index = self.count
                self.count += 1
                for folder in folders.split():
                    folder = folder.strip("/")
                    if folder in self.rank:
                        self.errors.append(f"{path}:{number}: {folder} is already on layer "
                                           f"{self.layer[folder]}")
                        continue
                    self.rank[folder] = index
                    self.layer[folder] = name.strip()

    def owner(self, relpath):
        """The listed folder that holds `relpath` most closely, or None."""
        best = None
        for folder in self.rank:
            if relpath == folder or relpath.startswith(folder + "/"):
                if best is None or len(folder) > len(best):
                    best = folder
        return best

    def below(self, lower, upper):
        return self.rank[lower] > self.rank[upper]

    def describe(self, folder):
        return f"{folder} (layer {self.layer[folder]})"


def is_product(relpath):
    return any(relpath == root or relpath.startswith(root + "/") for root in PRODUCT_ROOTS)


def product_folders(source):
    """Every folder of the product with a CMakeLists.txt of its own."""
    found = set()
    for root in PRODUCT_ROOTS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(source, root)):
            dirnames.sort()
            if "CMakeLists.txt" in filenames:
                found.add(os.path.relpath(dirpath, source).replace(os.sep, "/"))
    return found


def include_prefixes(source, layers):
    """First include path component -> the folder whose include/<component>/ it is."""
    prefixes, errors = {}, []
    for folder in sorted(layers.rank):
        include_dir = os.path.join(source, folder, "include")
        if not os.path.isdir(include_dir):
            continue
        for entry in sorted(os.listdir(include_dir)):
            if not os.path.isdir(os.path.join(include_dir, entry)):
                continue
            if entry in prefixes:
                errors.append(f"include/{entry}/ is in both {prefixes[entry]} and {folder}")
                continue
            prefixes[entry] = folder
    return prefixes, errors


def check_layers_file(source, layers):
    errors = list(layers.errors)
    product = product_folders(source)
    for folder in sorted(layers.rank):
        if folder not in product:
            errors.append(f"{layers.path}: {folder} is no product folder with a CMakeLists.txt")
    for folder in sorted(product - set(layers.rank)):
        errors.append(f"{layers.path}: {folder} is on no layer")
    return errors


def product_sources(source):
    for root in PRODUCT_ROOTS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(source, root)):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(dirpath, name), source).replace(os.sep, "/")


def included_folder(source, including, kind, name, prefixes):
    """The folder an include reaches: "" outside the product, None when it cannot be told."""
    if kind == '"':
        beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
        if os.path.isfile(os.path.join(source, beside)):
            return beside.replace(os.sep, "/"), True
    first = name.split("/", 1)[0]
    if "/" in name and first in prefixes:
        return prefixes[first], False
    return (None if kind == '"' else ""), False


def check_includes(source, layers, prefixes):
    errors, count = [], 0
    for path in product_sources(source):
        folder = layers.owner(path)
        if folder is None:
            errors.append(f"{path}: lies in no folder of a layer")
            continue
        with open(os.path.join(source, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                kind, name = match.groups()
                reached, is_file = included_folder(source, path, kind, name, prefixes)
                if reached == "":
                    continue  # a system or third-party header
                count += 1
                where = f'{path}:{number}: #include {kind}{name}{">" if kind == "<" else kind}'
                if reached is None:
                    errors.append(f"{where} names no file beside it and no folder's include/")
                    continue
                if is_file:
                    target = reached
                    reached = layers.owner(target)
                    if reached is None:
                        errors.append(f"{where} reaches {target}, outside the product's layers")
                        continue
                if reached != folder and not layers.below(reached, folder):
                    errors.append(f"{where} reaches {layers.describe(reached)}, which is not "
                                  f"below {layers.describe(folder)}")
    return errors, count


def read_link_table(path, source):
    """Target -> (folder relative to the source, linked names)."""
    targets = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 5:
                continue
            name, _type, folder, link, interface = fields
            folder = os.path.relpath(folder, source).replace(os.sep, "/")
            linked = []
            for item in (link + ";" + interface).split(";"):
                item = item.strip()
                item = re.sub(r"^\$<LINK_ONLY:(.*)>$", r"\1", item)
                if item and not item.startswith("::@") and item not in linked:
                    linked.append(item)
            targets[name] = (folder, linked)
    return targets


def find_cycles(graph):
    """Each cycle of `graph` (name -> names) once, as a list of names ending where it began."""
    cycles, state, stack = [], {}, []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in graph.get(node, ()):
            if state.get(nxt) == "open":
                cycles.append(stack[stack.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node)
    return cycles


def check_links(path, source, layers):
    targets = read_link_table(path, source)
    errors, count = [], 0
    graph = {name: [n for n in linked if n in targets] for name, (_, linked) in targets.items()}
    for name in sorted(targets):
        folder, _ = targets[name]
        if not is_product(folder):
            continue
        owner = layers.owner(folder)
        if owner is None:
            errors.append(f"library {name} of {folder} lies in no folder of a layer")
            continue
        for dep in graph[name]:
            count += 1
            dep_folder = targets[dep][0]
            if not is_product(dep_folder):
                if dep_folder.split("/", 1)[0] in NOT_PRODUCT:
                    errors.append(f"library {name} of {layers.describe(owner)} links {dep} of "
                                  f"{dep_folder}, which is no product folder")
                continue
            dep_owner = layers.owner(dep_folder)
            if dep_owner is None:
                errors.append(f"library {name} links {dep} of {dep_folder}, on no layer")
            elif dep_owner != owner and not layers.below(dep_owner, owner):
                errors.append(f"library {name} of {layers.describe(owner)} links {dep} of "
                              f"{layers.describe(dep_owner)}, which is not below it")
    for cycle in find_cycles(graph):
        errors.append("library cycle: " + " -> ".join(cycle))
    return errors, count, len(targets)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True, help="the source tree's root")
    parser.add_argument("--layers", required=True, help="the layers file")
    parser.add_argument("--links", help="the link table of a configured build")
    args = parser.parse_args(argv)
    source = os.path.abspath(args.source)

    layers = Layers(args.layers)
    errors = check_layers_file(source, layers)
    prefixes, prefix_errors = include_prefixes(source, layers)
    errors += prefix_errors
    include_errors, includes = check_includes(source, layers, prefixes)
    errors += include_errors
    summary = f"{len(layers.rank)} folders on {layers.count} layers, {includes} includes"
    if args.links:
        link_errors, links, targets = check_links(args.links, source, layers)
        errors += link_errors
        summary += f", {links} links of {targets} targets"

    for error in errors:
        print(error, file=sys.stderr)
    if errors:
        print(f"layers: {len(errors)} faults ({summary})", file=sys.stderr)
        return 1
    print(f"layers: no faults ({summary})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
