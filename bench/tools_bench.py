"""The kelm_tools rows of the benchmarks, measured in the same run as the
rest and under each interpreter (bench.py's part "tools"):

- get and set of one property at depth 5 (or the deepest level a small tree
  has) against the same read or change made with KelmModule's own methods:
  copies down with get_children, get_property or set_property, and copies
  back up with set_children;
- paths and walk per module against a pure-script walk over the dict tree
  of the same geometry;
- diff of two trees that differ in 1% of their values against loading the
  two files;
- save against str() plus writing the text;
- update of one value changed in the whole geometry's file against a plain
  load of the same file: a dry run reads the file with its sources,
  compares, edits the text, reads the new text back and makes the diff;
  the update does the same and saves the file (atomic, synced).

A worker checks what it times before it times it (the value read at the
path is the generated one, the diff finds every change, the saved file is
the dump, the updated file reads back with the new value and differs from
the former in one line).
"""
from __future__ import division

import os

import geometry
from harness import COST, SECONDS, SPEED, Growth, Row, Together, as_bytes, check, fail, from_size, imports

TYPES = geometry.TYPES
# The depth of the module read and changed, where the tree has it.
DEPTH = 5
# One value in a hundred differs between the two trees of the diff.
CHANGED_EVERY = 100


def deep_module(tree):
    """(indexes of the daughters on the way, path, node) of a module at
    depth DEPTH, or at the deepest level the tree has: the last daughter
    at each step (a whole daughter list is scanned), among those that still
    lead deep enough."""
    def height(node):
        levels = 0
        while node["children"]:
            node = node["children"][0]
            levels += 1
        return levels

    node, indexes, names = tree, [], []
    wanted = min(DEPTH, height(tree))
    while len(indexes) < wanted:
        needed = wanted - len(indexes) - 1
        index = max(i for i, child in enumerate(node["children"]) if height(child) >= needed)
        node = node["children"][index]
        indexes.append(index)
        names.append(node["name"])
    return indexes, "/".join(names), node


def copy_path_get(root, indexes, name, kind):
    """The read through KelmModule's methods alone: copies down."""
    module = root
    for index in indexes:
        module = module.get_children()[index]
    return module.get_property(name, kind)


def copy_path_set(root, indexes, name, kind, value):
    """The change through KelmModule's methods alone: copies down, the
    change, copies back up."""
    chain, lists = [root], []
    for index in indexes:
        children = chain[-1].get_children()
        lists.append(children)
        chain.append(children[index])
    chain[-1].set_property(name, kind, value)
    for level in reversed(range(len(indexes))):
        lists[level][indexes[level]] = chain[level + 1]
        chain[level].set_children(lists[level])


def script_walk(tree, with_counts):
    """paths() or walk() in pure Python over the dict tree: canonical paths
    (generated names are bare, so no quoting) in document order."""
    out = []
    stack = [(tree, "", 0)]
    while stack:
        node, path, depth = stack.pop()
        children = node["children"]
        if with_counts:
            out.append((path, depth, sum(len(node[kind]) for kind in TYPES), len(children)))
        else:
            out.append(path)
        seen = {}
        below = []
        for child in children:
            name = child["name"]
            k = seen.get(name, 0)
            seen[name] = k + 1
            step = name if k == 0 else "%s[%d]" % (name, k)
            below.append((child, path + "/" + step if path else step, depth + 1))
        below.reverse()
        stack.extend(below)
    return out


# What one change of the diff does to a value of each property it touches.
CHANGES = (
    ("Length", "double", lambda v: v + 1.0),
    ("CopyNumber", "int", lambda v: v + 1),
    ("Material", "string", lambda v: v + "X"),
    ("Active", "bool", lambda v: 1 - v),
    ("Position", "hep3vector", lambda v: {"x": v["x"] + 1.0, "y": v["y"], "z": v["z"]}),
)


def change_one_percent(kelm_tools, tree, values_per_node):
    """Changes one value in CHANGED_EVERY in place, spread over the tree;
    returns how many."""
    paths = kelm_tools.paths(tree)
    total = len(paths) * values_per_node
    changed = 0
    for number in range(0, total, CHANGED_EVERY):
        name, kind, change = CHANGES[changed % len(CHANGES)]
        path = paths[number // values_per_node]
        kelm_tools.set(tree, path, name, kind, change(kelm_tools.get(tree, path, name, kind)))
        changed += 1
    return changed


def write_text(file_name, text):
    with open(file_name, "wb") as out:
        out.write(text)


class OneValueUpdate(object):
    """Each call changes one value of the tree, deep in it, and updates the
    file from it, so that every call writes one changed line."""

    def __init__(self, kelm_tools, file_name, root, path):
        self.kelm_tools, self.file_name, self.root, self.path = kelm_tools, file_name, root, path
        self.flips = 0

    def __call__(self):
        self.flips += 1
        self.kelm_tools.set(self.root, self.path, "Width", "double", 2.5 if self.flips % 2 else 3.5)
        return self.kelm_tools.update(self.file_name, self.root)


def worker(args, timing):
    """Every kelm_tools figure on the nested tree of args.size nodes."""
    kelm_module, _ = imports(args.build_dir)
    import kelm_tools
    files = geometry.paths(args.data_dir, "nested", args.size)
    with open(files["pickle"], "rb") as f:
        tree = geometry.pickle.load(f)
    root = kelm_module.KelmModule(files["module"])
    K = kelm_module.KelmModule
    out = {"nodes": args.size}

    indexes, path, node = deep_module(tree)
    out["depth"] = len(indexes)
    check(kelm_tools.get(root, path, "Length", "double") == node["double"]["Length"] ==
          copy_path_get(root, indexes, "Length", "double"), "the value at %s reads wrong" % path)
    ctx = {"get": kelm_tools.get, "copy_get": copy_path_get, "r": root, "p": path, "i": indexes}
    out.update(timing.group([("get", "get(r, p, 'Length', 'double')", ctx, False),
                             ("copy_get", "copy_get(r, i, 'Length', 'double')", ctx, False)]))
    ctx.update({"set": kelm_tools.set, "copy_set": copy_path_set})
    out.update(timing.group([("set", "set(r, p, 'Width', 'double', 2.5)", ctx, False),
                             ("copy_set", "copy_set(r, i, 'Width', 'double', 3.5)", ctx, False)]))
    check(kelm_tools.get(root, path, "Width", "double") in (2.5, 3.5), "the change at %s did not land" % path)

    check(kelm_tools.paths(root) == script_walk(tree, False), "paths() differ from the script's walk")
    check(kelm_tools.walk(root) == script_walk(tree, True), "walk() differs from the script's walk")
    ctx = {"paths": kelm_tools.paths, "walk": kelm_tools.walk, "script": script_walk, "r": root, "t": tree}
    out.update(timing.group([("paths", "paths(r)", ctx, True), ("script_paths", "script(t, False)", ctx, True)]))
    out.update(timing.group([("walk", "walk(r)", ctx, True), ("script_walk", "script(t, True)", ctx, True)]))

    a, b = K(files["module"]), K(files["module"])
    values_per_node = sum(len(node[kind]) for kind in TYPES)
    changed = change_one_percent(kelm_tools, b, values_per_node)
    check(len(kelm_tools.diff(a, b)) == changed, "diff did not find the %d changes" % changed)
    out["changed"] = changed
    ctx = {"diff": kelm_tools.diff, "a": a, "b": b, "K": K, "f": files["module"]}
    out.update(timing.group([("diff", "diff(a, b)", ctx, True), ("load_two", "(K(f), K(f))", ctx, True)]))
    del a, b, ctx

    updated = os.path.join(args.data_dir, "tools-updated-%d.module" % os.getpid())
    try:
        with open(files["module"], "rb") as f:
            write_text(updated, f.read())
        update = OneValueUpdate(kelm_tools, updated, K(updated), path)
        changes = update()
        hunks = changes[0][1].splitlines()[2:] if len(changes) == 1 else []
        check([line[0] for line in hunks if line[0] in "-+"] == ["-", "+"], "the update did not change one line")
        check(kelm_tools.get(K(updated), path, "Width", "double") == 2.5, "the updated file does not read back")
        # A tree with one value the file never holds: each dry run finds it.
        other = K(updated)
        kelm_tools.set(other, path, "Width", "double", 4.5)
        check(len(kelm_tools.update(updated, other, True)) == 1, "the dry run found no change")
        ctx = {"update": update, "dry": kelm_tools.update, "other": other, "K": K, "f": updated}
        out.update(timing.group([("update", "update()", ctx, False), ("update_dry", "dry(f, other, True)", ctx, False),
                                 ("load_updated", "K(f)", ctx, True)]))
    finally:
        if os.path.exists(updated):
            os.remove(updated)

    saved, written = (os.path.join(args.data_dir, "tools-%s-%d.module" % (kind, os.getpid()))
                      for kind in ("saved", "written"))
    try:
        kelm_tools.save(root, saved)
        with open(saved, "rb") as f:
            check(f.read() == as_bytes(str(root)), "the saved file is not the dump")
        ctx = {"save": kelm_tools.save, "write": write_text, "s": str, "b": as_bytes, "r": root,
               "saved": saved, "written": written}
        out.update(timing.group([("save", "save(r, saved)", ctx, False),
                                 ("str_write", "write(written, b(s(r)))", ctx, False)]))
    finally:
        for name in (saved, written):
            if os.path.exists(name):
                os.remove(name)
    return out


# --- The rows of the tools part, in table order --------------------------------

def at_depth(r, key):
    """The figure `key` of a tree as deep as DEPTH: the same depth costs
    the same at any size.  With ten daughters a module, trees from 10^5
    modules have depth 5."""
    if r["depth"] != DEPTH:
        fail("a tree of %d modules is not %d deep" % (r["nodes"], DEPTH))
    return r[key]


def per_module(key):
    return lambda r: r[key] / r["nodes"]


def deep_row(key, baseline):
    return Row("kelm_tools.%s, one property deep in the tree" % key, "tools", baseline, SECONDS, SPEED,
               target=from_size(1000000, 100000), ours=lambda r: r[key], base=lambda r: r["copy_" + key],
               note=lambda r: " (depth %d)" % r["depth"])


ROWS = [
    Together(deep_row("get", "get_children down + get_property"),
             deep_row("set", "get_children down + set_property + set_children up")),
    Row("kelm_tools.paths, per module", "tools", "pure-script walk of the dict tree", SECONDS, SPEED, target=10,
        ours=per_module("paths"), base=per_module("script_paths")),
    Row("kelm_tools.walk, per module", "tools", "pure-script walk of the dict tree", SECONDS, SPEED, target=10,
        ours=per_module("walk"), base=per_module("script_walk")),
    Row("kelm_tools.diff, 1% of values changed", "tools", "loading the two files", SECONDS, COST, target=1,
        ours=lambda r: r["diff"], base=lambda r: r["load_two"]),
    Row("kelm_tools.save (atomic, synced)", "tools", "str() + writing the text", SECONDS, SPEED, target=1,
        ours=lambda r: r["save"], base=lambda r: r["str_write"]),
    Together(
        Row("kelm_tools.update, one value changed, dry run", "tools", "a plain load of the same file", SECONDS, COST,
            target=from_size(100000, 3), ours=lambda r: r["update_dry"], base=lambda r: r["load_updated"]),
        Row("kelm_tools.update, one value changed, saved (atomic, synced)", "tools", "a plain load of the same file",
            SECONDS, COST, ours=lambda r: r["update"], base=lambda r: r["load_updated"])),
] + [
    Growth("kelm_tools.%s at depth %d, time per call" % (key, DEPTH), "tools", "the copy path",
           lambda r, key=key: at_depth(r, key), lambda r, key=key: at_depth(r, "copy_" + key),
           at=lambda n: n >= 100000)
    for key in ("get", "set")
]
