"""Rewrite constraints.txt (and constraints-lean.txt): the newest releases pip resolves within pyproject.toml's ranges.

    python3.12 tools/refresh_constraints.py [--check]      (or `make constraints`)

pip resolves, without installing anything (`pip install --dry-run --report`),
what a user gets from `pip install ".[boost,sampling,dask]"` together with the
build requirements and the developer tools of requirements-dev.txt, and every
package of that resolution is written to constraints.txt at the version pip
chose.  A second resolution of the user's set alone checks that the developer
tools hold no runtime package back: the set `make test` runs on is the set a
user gets.  constraints-lean.txt is the same resolution without the optional
`sampling` extra (`pip install ".[boost,dask]"`): imbalanced-learn holds
scikit-learn back, so a user without it gets a newer scikit-learn, which
`make test` checks the model files on.  The floor set (constraints-floor.txt)
is not written here: it is pyproject's lower bounds, changed by hand with the
lower bound.

--check resolves and reports the differences from constraints.txt, without
writing it (exit status 1 when there are any).
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import tomllib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "constraints.txt")
LEAN_OUT = os.path.join(ROOT, "constraints-lean.txt")
# The extra whose libraries hold others back; the lean set leaves it out.
LEAN_WITHOUT = "sampling"

HEADER = """\
# The NEWEST set: every package `make test` installs into .venv, at the newest
# release pip resolves within pyproject.toml's ranges (the set a user gets from
# `pip install ".[boost,sampling,dask]"`, with the build requirements and the
# developer tools of requirements-dev.txt).  Written by
# tools/refresh_constraints.py (`make constraints`); never edit by hand: change a
# range in pyproject.toml and refresh.  The floor set is constraints-floor.txt.
"""


def name_key(name):
    return re.sub(r"[-_.]+", "-", name).lower()


LEAN_HEADER = """\
# The LEAN set: constraints.txt's resolution without the `sampling` extra (the
# set a user gets from `pip install ".[boost,dask]"`, whose scikit-learn
# imbalanced-learn does not hold back), with the build requirements and the
# developer tools.  `make test` runs the model-file tests on it (.venv-lean).
# Written by tools/refresh_constraints.py (`make constraints`); never edit by hand.
"""


def requirements(leave_out=()):
    with open(os.path.join(ROOT, "pyproject.toml"), "rb") as f:
        project = tomllib.load(f)
    user = list(project["project"]["dependencies"])
    for name, extra in project["project"].get("optional-dependencies", {}).items():
        if name not in leave_out:
            user += extra
    build = list(project["build-system"]["requires"])
    return user, build


def extra_packages(name):
    with open(os.path.join(ROOT, "pyproject.toml"), "rb") as f:
        project = tomllib.load(f)
    return {name_key(re.split(r"[<>=!~\[; ]", r, maxsplit=1)[0])
            for r in project["project"].get("optional-dependencies", {}).get(name, [])}


def dev_requirements():
    """requirements-dev.txt and the files it names, as requirement lines."""
    lines, todo = [], ["requirements-dev.txt"]
    while todo:
        with open(os.path.join(ROOT, todo.pop())) as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if line.startswith("-r"):
                    todo.append(line[2:].strip())
                elif line:
                    lines.append(line)
    return lines


def resolve(reqs):
    """{name: version} of pip's resolution of reqs for this Python, nothing installed."""
    with tempfile.TemporaryDirectory() as tmp:
        req_file, report = os.path.join(tmp, "req.txt"), os.path.join(tmp, "report.json")
        with open(req_file, "w") as f:
            f.write("\n".join(reqs) + "\n")
        subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--dry-run", "--ignore-installed",
                        "--report", report, "-r", req_file], check=True)
        with open(report) as f:
            chosen = json.load(f)["install"]
    return {m["metadata"]["name"]: m["metadata"]["version"] for m in chosen}


def resolve_with_stubs(reqs):
    whole = resolve(reqs)
    # pandas-stubs carries the pandas release it describes in its version
    # (2.3.3.260113 describes pandas 2.3.3): the stubs of the resolved pandas.
    pandas = next(v for n, v in whole.items() if name_key(n) == "pandas")
    stubs = next((v for n, v in whole.items() if name_key(n) == "pandas-stubs"), None)
    if stubs is not None and not stubs.startswith(pandas + "."):
        whole = resolve(reqs + [f"pandas-stubs=={pandas}.*"])
    return whole


def write(path, header, resolution, check):
    lines = [f"{n}=={v}" for n, v in sorted(resolution.items(), key=lambda kv: name_key(kv[0]))]
    old = {}
    if os.path.exists(path):
        with open(path) as f:
            old = {name_key(line.split("==")[0]): line.strip() for line in f if "==" in line}
    new = {name_key(line.split("==")[0]): line for line in lines}
    changes = [f"  {old.get(k, '(none)')} -> {new.get(k, '(none)')}"
               for k in sorted(old.keys() | new.keys()) if old.get(k) != new.get(k)]
    print(os.path.basename(path) + ":", "\n".join(changes) if changes else "no change")
    if not check:
        with open(path, "w") as f:
            f.write(header + "\n".join(lines) + "\n")
    return bool(changes)


def main():
    if sys.version_info[:2] != (3, 12):
        sys.exit("refresh_constraints.py: run it with Python 3.12, the package's Python")
    user, build = requirements()
    dev = dev_requirements()
    whole = resolve_with_stubs(user + build + dev)
    alone = {name_key(n): v for n, v in resolve(user).items()}
    held = [f"{n} {alone[name_key(n)]} alone, {v} with the developer tools"
            for n, v in whole.items() if name_key(n) in alone and alone[name_key(n)] != v]
    if held:
        sys.exit("refresh_constraints.py: the developer tools hold back packages a user gets newer:\n  "
                 + "\n  ".join(held))
    check = "--check" in sys.argv[1:]
    changed = write(OUT, HEADER, whole, check)
    # The lean set: the same without the extra's packages (dev_requirements
    # names them too, through requirements.txt).
    leave = extra_packages(LEAN_WITHOUT)
    lean_user, _ = requirements(leave_out=(LEAN_WITHOUT,))
    lean_dev = [r for r in dev if name_key(re.split(r"[<>=!~\[; ]", r, maxsplit=1)[0]) not in leave]
    lean = resolve_with_stubs(lean_user + build + lean_dev)
    changed = write(LEAN_OUT, LEAN_HEADER, lean, check) or changed
    if check:
        sys.exit(1 if changed else 0)


if __name__ == "__main__":
    main()
