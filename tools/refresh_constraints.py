"""Rewrite constraints.txt: the newest releases pip resolves within pyproject.toml's ranges.

    python3.12 tools/refresh_constraints.py [--check]      (or `make constraints`)

pip resolves, without installing anything (`pip install --dry-run --report`),
what a user gets from `pip install ".[boost,sampling,dask]"` together with the
build requirements and the developer tools of requirements-dev.txt, and every
package of that resolution is written to constraints.txt at the version pip
chose.  A second resolution of the user's set alone checks that the developer
tools hold no runtime package back: the set `make test` runs on is the set a
user gets.  The floor set (constraints-floor.txt) is not written here: it is
pyproject's lower bounds, changed by hand with the lower bound.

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


def requirements():
    with open(os.path.join(ROOT, "pyproject.toml"), "rb") as f:
        project = tomllib.load(f)
    user = list(project["project"]["dependencies"])
    for extra in project["project"].get("optional-dependencies", {}).values():
        user += extra
    build = list(project["build-system"]["requires"])
    return user, build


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


def main():
    if sys.version_info[:2] != (3, 12):
        sys.exit("refresh_constraints.py: run it with Python 3.12, the package's Python")
    user, build = requirements()
    dev = dev_requirements()
    whole = resolve(user + build + dev)
    # pandas-stubs carries the pandas release it describes in its version
    # (2.3.3.260113 describes pandas 2.3.3): the stubs of the resolved pandas.
    pandas = next(v for n, v in whole.items() if name_key(n) == "pandas")
    stubs = next((v for n, v in whole.items() if name_key(n) == "pandas-stubs"), None)
    if stubs is not None and not stubs.startswith(pandas + "."):
        whole = resolve(user + build + dev + [f"pandas-stubs=={pandas}.*"])
    alone = {name_key(n): v for n, v in resolve(user).items()}
    held = [f"{n} {alone[name_key(n)]} alone, {v} with the developer tools"
            for n, v in whole.items() if name_key(n) in alone and alone[name_key(n)] != v]
    if held:
        sys.exit("refresh_constraints.py: the developer tools hold back packages a user gets newer:\n  "
                 + "\n  ".join(held))
    lines = [f"{n}=={v}" for n, v in sorted(whole.items(), key=lambda kv: name_key(kv[0]))]
    text = HEADER + "\n".join(lines) + "\n"
    with open(OUT) as f:
        old = {name_key(line.split("==")[0]): line.strip() for line in f if "==" in line}
    new = {name_key(line.split("==")[0]): line for line in lines}
    changes = [f"  {old.get(k, '(none)')} -> {new.get(k, '(none)')}"
               for k in sorted(old.keys() | new.keys()) if old.get(k) != new.get(k)]
    print("\n".join(changes) if changes else "constraints.txt: no change")
    if "--check" in sys.argv[1:]:
        sys.exit(1 if changes else 0)
    with open(OUT, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
