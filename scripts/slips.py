#!/usr/bin/env python3
"""One-line slips planted at random, to see whether the tests notice them.

Draws N lines that carry logic from the .cpp files under a folder (fixed seed), changes each in one
small way (a comparison flipped, an operand of && or || dropped, a statement removed, a constant
moved by one), rebuilds the given test targets, runs the given ctest entries and records whether a
test failed. The file is put back after every slip, whatever happens.

  scripts/slips.py --folder gxserver/core --n 10 --seed 7 --targets test_gxserver \
      --ctest 'Gatrix|Push' --skip drawn.txt --out slips.tsv

Lines already listed in the --skip file (file:line, one a line) are not drawn again; every drawn line
is added to it. --only REGEX draws from the matching files alone. --pick only lists the draw; --suites-of FILE=REGEX (repeatable) narrows the ctest
regex for one file.
"""
import argparse
import os
import random
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

CMP_FLIPS = [("==", "!="), ("!=", "=="), ("<=", "<"), (">=", ">"), ("<", "<="), (">", ">=")]


def strip_comment(line):
    # Good enough for picking: a // outside a string literal ends the code.
    out, in_str, esc = [], None, False
    for i, c in enumerate(line):
        if in_str:
            out.append(c)
            if esc:
                esc = False
            elif c == "\\":
                esc = True
            elif c == in_str:
                in_str = None
            continue
        if c in "\"'":
            in_str = c
        elif c == "/" and line[i + 1:i + 2] == "/":
            break
        out.append(c)
    return "".join(out)


KEYWORDS = ("if", "for", "while", "return", "delete", "else", "switch", "do", "throw", "co_return")


def is_logic(code):
    s = code.strip()
    if not s or s.startswith(("#", "//", "*", "/*", "namespace", "using ", "template", "public:", "private:",
                              "protected:", "case ", "default:", "}", "{", "Q_")):
        return False
    if re.match(r"^(static_assert|struct |class |enum |const\s+(char|QString|int|auto)\s*\*?\s*c[A-Z])", s):
        return False
    if re.search(r"\b(if|while|for|return|switch)\b", s):
        return True
    if re.search(r"(==|!=|<=|>=|&&|\|\|)", s):
        return True
    # A call or an assignment as a statement.
    return s.endswith(";") and re.search(r"(\w\(|=)", s) is not None


def code_spans(code):
    """The parts of the line outside string and character literals, as (start, end)."""
    spans, start, in_str, esc = [], 0, None, False
    for i, c in enumerate(code):
        if in_str:
            if esc:
                esc = False
            elif c == "\\":
                esc = True
            elif c == in_str:
                in_str, start = None, i + 1
            continue
        if c in "\"'":
            spans.append((start, i))
            in_str = c
    if not in_str:
        spans.append((start, len(code)))
    return spans


def outside_literals(code, m):
    return any(a <= m.start() and m.end() <= b for a, b in code_spans(code))


def is_declaration(s):
    m = re.match(r"^([A-Za-z_][\w:<>,]*)[\s*&]+[*&]*([A-Za-z_]\w*)", s)
    return m is not None and m.group(1) not in KEYWORDS


def slips_for(code):
    """Each kind of slip that fits the line, each a list of (description, new code)."""
    kinds = {}
    templ = re.search(r"\w<[\w:*& ,]*>", code) or "<<" in code or ">>" in code or "->" in code and False
    for m in re.finditer(r"(==|!=|<=|>=|(?<![<\-])<(?![<=])|(?<![>\-])>(?![>=]))", code):
        op = m.group(1)
        if not outside_literals(code, m) or (op in ("<", ">") and (templ or "#include" in code)):
            continue
        if op == ">" and code[m.start() - 1:m.start()] == "-":
            continue
        for a, b in CMP_FLIPS:
            if op == a:
                kinds.setdefault("comparison", []).append((f"'{a}' -> '{b}' at col {m.start()}", code[:m.start()] + b + code[m.end():]))
                break
    for m in re.finditer(r"(&&|\|\|)", code):
        if not outside_literals(code, m):
            continue
        other = "||" if m.group(1) == "&&" else "&&"
        kinds.setdefault("logic", []).append((f"'{m.group(1)}' -> '{other}' at col {m.start()}", code[:m.start()] + other + code[m.end():]))
        # The operand on its left dropped (to the opening bracket or the line's start).
        left = code[:m.start()]
        depth, i = 0, len(left) - 1
        while i >= 0:
            if left[i] == ")":
                depth += 1
            elif left[i] == "(":
                if depth == 0:
                    break
                depth -= 1
            i -= 1
        if i >= 0 and left[i + 1:].strip():
            kinds.setdefault("operand", []).append((f"left operand of '{m.group(1)}' dropped at col {m.start()}",
                                                   code[:i + 1] + code[m.end():].lstrip()))
    for m in re.finditer(r"!(?!=)(?=[\w(])", code):
        if outside_literals(code, m):
            kinds.setdefault("negation", []).append((f"'!' dropped at col {m.start()}", code[:m.start()] + code[m.end():]))
    for m in re.finditer(r"(?<![\w.])(\d+)(?![\w.])", code):
        if not outside_literals(code, m) or templ:
            continue
        n = int(m.group(1))
        kinds.setdefault("constant", []).append((f"{n} -> {n + 1} at col {m.start()}", code[:m.start()] + str(n + 1) + code[m.end():]))
    s = code.strip()
    if s.endswith(";") and not is_declaration(s) and (not s.startswith("return") or s == "return;"):
        kinds["removal"] = [("line removed", re.sub(r"\S.*", "", code) + ";")]
    return kinds


def continued(prev):
    """Whether the line after prev continues its statement."""
    p = strip_comment(prev).rstrip()
    return bool(p) and not p.endswith((";", "{", "}", ":")) and not p.lstrip().startswith("#")


def candidates(folder):
    out = []
    for dp, _, files in os.walk(os.path.join(ROOT, folder)):
        for f in sorted(files):
            if not f.endswith(".cpp"):
                continue
            path = os.path.join(dp, f)
            with open(path, encoding="utf-8") as fh:
                lines = fh.read().split("\n")
            for i, line in enumerate(lines):
                code = strip_comment(line)
                if i > 0 and continued(lines[i - 1]):
                    continue
                if not is_logic(code):
                    continue
                kinds = slips_for(code)
                # A line without a condition carries no logic when it only sets up a control (a
                # caption, a size, a layout place, a menu entry).
                if not (set(kinds) & {"comparison", "logic", "operand", "negation"}) and re.search(
                        r"(->|\.)(set[A-Z]\w*|add\w*|insert\w*|setObjectName)\(|\bnew\s|Named<", code):
                    continue
                if kinds:
                    out.append((os.path.relpath(path, ROOT), i + 1))
    out.sort()
    return out


def fixtures_of(files):
    names = set()
    for f in files:
        text = open(f, encoding="utf-8").read()
        names.update(re.findall(r"^TEST(?:_F|_P)?\((\w+)", text, re.M))
    return names


def suites_covering(path, test_dir):
    """A ctest regex of the fixtures in test_dir whose files name the slipped file's header or one of
    the classes it declares; every fixture of test_dir when none does."""
    header = os.path.join(ROOT, os.path.splitext(path)[0] + ".h")
    base = os.path.basename(header)
    classes = set()
    if os.path.exists(header):
        classes = set(re.findall(r"^(?:class|struct)\s+(?:\w+\s+)?(T\w+)\b(?!;)", open(header, encoding="utf-8").read(), re.M))
    tests = sorted(os.path.join(test_dir, f) for f in os.listdir(test_dir) if f.endswith((".cpp", ".h")))
    hit = []
    for t in tests:
        text = open(t, encoding="utf-8").read()
        if base in text or any(re.search(r"\b" + c + r"\b", text) for c in classes):
            hit.append(t)
    # A fixture header names the file: every test file that includes that header counts.
    for h in [t for t in hit if t.endswith(".h")]:
        hb = os.path.basename(h)
        hit += [t for t in tests if t.endswith(".cpp") and ('"' + hb + '"') in open(t, encoding="utf-8").read()]
    names = fixtures_of([t for t in set(hit) if t.endswith(".cpp")]) or fixtures_of([t for t in tests if t.endswith(".cpp")])
    return "(^|/)(" + "|".join(sorted(names)) + ")\\."


def run(cmd, timeout):
    t = time.time()
    try:
        p = subprocess.run(cmd, cwd=ROOT, shell=True, capture_output=True, text=True, timeout=timeout)
        return p.returncode, p.stdout + p.stderr, time.time() - t
    except subprocess.TimeoutExpired as e:
        return -9, (e.stdout or b"").decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or ""), timeout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--folder", required=True)
    ap.add_argument("--n", type=int, default=10)
    ap.add_argument("--seed", type=int, required=True)
    ap.add_argument("--targets", default="")
    ap.add_argument("--ctest", default="")
    ap.add_argument("--suites-of", action="append", default=[])
    ap.add_argument("--auto-suites", default="", help="a test folder: run the fixtures whose files name the slipped file")
    ap.add_argument("--build", default="build")
    ap.add_argument("--timeout", type=int, default=300, help="seconds for each ctest entry; a caught slip stops at its first failure")
    ap.add_argument("--exclude", default="", help="ctest -E: entries never run (the longest tables)")
    ap.add_argument("--skip", default="")
    ap.add_argument("--only", default="", help="a regular expression: draw only from the files whose path it finds")
    ap.add_argument("--out", default="")
    ap.add_argument("--pick", action="store_true")
    a = ap.parse_args()

    skip = set()
    if a.skip and os.path.exists(a.skip):
        skip = {l.strip() for l in open(a.skip) if l.strip()}
    rng = random.Random(a.seed)
    pool = [c for c in candidates(a.folder) if f"{c[0]}:{c[1]}" not in skip and re.search(a.only, c[0])]
    drawn = rng.sample(pool, min(a.n, len(pool)))
    narrow = dict(s.split("=", 1) for s in a.suites_of)
    rows = []
    for path, line in drawn:
        full = os.path.join(ROOT, path)
        original = open(full, encoding="utf-8").read()
        lines = original.split("\n")
        code = lines[line - 1]
        kinds = slips_for(strip_comment(code))
        desc, new = rng.choice(kinds[rng.choice(sorted(kinds))])
        tail = code[len(strip_comment(code)):]
        print(f"== {path}:{line}  {desc}\n   - {code.strip()}\n   + {new.strip()}", flush=True)
        if a.skip:
            with open(a.skip, "a") as fh:
                fh.write(f"{path}:{line}\n")
        if a.pick:
            if a.auto_suites:
                print("   ctest -R " + suites_covering(path, os.path.join(ROOT, a.auto_suites))[:300])
            rows.append((path, line, desc, code.strip(), new.strip(), "-", ""))
            continue
        lines[line - 1] = new + tail
        try:
            with open(full, "w", encoding="utf-8") as fh:
                fh.write("\n".join(lines))
            rc, out, secs = run(f"nice cmake --build {a.build} --target {a.targets} -j3", 1800)
            if rc != 0:
                verdict, by = "not built", out.strip().splitlines()[-1][:160] if out.strip() else ""
            else:
                regex = narrow.get(path) or (suites_covering(path, os.path.join(ROOT, a.auto_suites)) if a.auto_suites else a.ctest)
                print(f"   ctest -R {regex[:200]}", flush=True)
                excl = f" -E '{a.exclude}'" if a.exclude else ""
                rc, out, secs = run(f"ctest --test-dir {a.build} -R '{regex}'{excl} -j3 --timeout {a.timeout} "
                                    f"--output-on-failure --stop-on-failure", a.timeout * 8)
                failed = re.findall(r"^\s*\d+ - (\S+) \((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception)\)",
                                    out, re.M)
                if rc == 0:
                    verdict, by = "survived", ""
                else:
                    kinds = {k for _, k in failed}
                    verdict = "caught" if "Failed" in kinds else "caught (" + ",".join(sorted(kinds)) + ")"
                    by = " ".join(n for n, _ in failed[:4]) + (f" +{len(failed) - 4}" if len(failed) > 4 else "")
            print(f"   => {verdict} {by} ({secs:.0f}s)", flush=True)
            rows.append((path, line, desc, code.strip(), new.strip(), verdict, by))
        finally:
            with open(full, "w", encoding="utf-8") as fh:
                fh.write(original)
    if a.out:
        with open(a.out, "a") as fh:
            for r in rows:
                fh.write("\t".join(str(x) for x in r) + "\n")
    caught = sum(1 for r in rows if r[5].startswith("caught"))
    tried = sum(1 for r in rows if r[5] in ("survived",) or r[5].startswith("caught"))
    print(f"caught {caught} of {tried}")


if __name__ == "__main__":
    sys.exit(main())
