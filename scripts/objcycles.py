#!/usr/bin/env python3
"""Fails when the objects of the given archives and object files use each
other in a cycle.

    scripts/objcycles.py [--nm NM] FILE...

Each FILE is a static archive (every member is an object of its own), an
object file, or a directory, which stands for the object files under it. An object uses another when one of its undefined symbols is
defined there (strongly: weak and inline definitions, which every object
that needs them carries, make no arrow). Every cycle among the objects is
printed with one symbol for each of its arrows, and the exit status is 1;
with no cycle it prints one line and exits 0.
"""
import argparse
import os
import subprocess
import sys

STRONG = set("TDBRGS")  # text, data, bss, read-only, small data


def read_symbols(nm, path):
    """{object: (defined, undefined)} for one archive or object file."""
    out = subprocess.run([nm, "-A", "-P", path], check=True, capture_output=True, text=True).stdout
    objects = {}
    for line in out.splitlines():
        # "archive[member]: symbol type ..." or "object: symbol type ..."
        where, _, rest = line.partition(": ")
        fields = rest.split()
        if len(fields) < 2:
            continue
        symbol, kind = fields[0], fields[1]
        name = os.path.basename(path)
        if where.endswith("]") and "[" in where:
            name += ":" + where[where.rindex("[") + 1:-1]
        defined, undefined = objects.setdefault(name, (set(), set()))
        if kind == "U":
            undefined.add(symbol)
        elif kind in STRONG:
            defined.add(symbol)
    return objects


def cycles(graph):
    """The strongly connected components of more than one node (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in graph[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nm", default=os.environ.get("NM", "nm"))
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    paths = []
    for path in args.files:
        if os.path.isdir(path):
            paths += sorted(os.path.join(d, f) for d, _, fs in os.walk(path) for f in fs if f.endswith((".o", ".obj")))
        else:
            paths.append(path)
    objects = {}
    for path in paths:
        objects.update(read_symbols(args.nm, path))
    owner = {}
    for name, (defined, _) in objects.items():
        for symbol in defined:
            owner.setdefault(symbol, name)
    # uses[a][b]: one symbol of b that a uses.
    uses = {name: {} for name in objects}
    for name, (_, undefined) in objects.items():
        for symbol in sorted(undefined):
            target = owner.get(symbol)
            if target is not None and target != name:
                uses[name].setdefault(target, symbol)

    found = cycles({name: sorted(targets) for name, targets in uses.items()})
    if not found:
        print(f"objects: no cycle among {len(objects)} objects")
        return 0
    demangle = lambda s: subprocess.run(["c++filt", s], capture_output=True, text=True).stdout.strip() or s
    for component in found:
        print("objects: a cycle among " + ", ".join(component))
        members = set(component)
        for a in component:
            for b, symbol in sorted(uses[a].items()):
                if b in members:
                    print(f"  {a} uses {b} ({demangle(symbol)})")
    return 1


if __name__ == "__main__":
    sys.exit(main())
