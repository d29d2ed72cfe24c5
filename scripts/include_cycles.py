#!/usr/bin/env python3
"""Include loops among the files of the given folders (default: foundation).

Two graphs are looked at:
  headers  a header that includes a header,
  units    a unit (a header and its source, by file stem) whose header or source includes another
           unit's header: a source that includes a header which includes its own header back is a
           loop of units even when no header includes itself.
Only quoted includes of files inside the folders count. Every loop found is printed (as a strongly
connected group); the exit status is 1 when there is one, unless it is a loop of units named by
--allow exactly (a known loop its folder's owners are opening; a loop that grows still fails).

  scripts/include_cycles.py [--allow unit,unit,...]... [folder...]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def files_of(folders):
    found = {}
    for folder in folders:
        for root, _, names in os.walk(folder):
            for n in names:
                if n.endswith(('.h', '.cpp')):
                    found.setdefault(n, os.path.join(root, n))
    return found


def groups(graph):
    """Strongly connected groups of more than one node, or of one node that reaches itself."""
    index, low, stack, on, out = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            g = []
            while True:
                w = stack.pop()
                on.discard(w)
                g.append(w)
                if w == v:
                    break
            if len(g) > 1 or v in graph.get(v, ()):
                out.append(sorted(g))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return out


def main():
    args, allowed = sys.argv[1:], []
    while args and args[0] == '--allow':
        allowed.append(sorted(args[1].split(',')))
        args = args[2:]
    folders = args or ['foundation']
    files = files_of(folders)
    headers, units = {}, {}
    for name, path in files.items():
        with open(path, encoding='utf-8', errors='replace') as f:
            included = [os.path.basename(i) for i in INCLUDE.findall(f.read())]
        included = [i for i in included if i in files and i.endswith('.h')]
        stem = os.path.splitext(name)[0]
        units.setdefault(stem, set())
        for i in included:
            other = os.path.splitext(i)[0]
            if other != stem:
                units[stem].add(other)
        if name.endswith('.h'):
            headers[name] = set(included)
    found = False
    for title, graph in (('header', headers), ('unit', units)):
        loops = groups(graph)
        print(f'{title} loops: {len(loops)}')
        for g in loops:
            known = title == 'unit' and g in allowed
            found = found or not known
            print('  ' + ' <-> '.join(g) + ('  (known, allowed)' if known else ''))
            for v in g:
                print(f'    {v} -> ' + ', '.join(sorted(w for w in graph[v] if w in g)))
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
