"""The package's version: one number, set in pyproject.toml, reported by the
installed package and heading the changelog's newest release."""
import importlib.metadata
import pathlib
import re
import tomllib

import pytest

import Velmora

SOURCE = pathlib.Path(__file__).resolve().parents[1]
if not (SOURCE / "pyproject.toml").exists():
    pytest.skip("no source tree", allow_module_level=True)


def test_version_is_the_installed_one_and_heads_the_changelog():
    declared = tomllib.loads((SOURCE / "pyproject.toml").read_text("utf-8"))["project"]["version"]
    releases = re.findall(r"^## (\S+) \((\d{4}-\d{2}-\d{2})\)$", (SOURCE / "CHANGELOG.md").read_text("utf-8"), re.M)
    assert Velmora.__version__ == importlib.metadata.version("Velmora") == declared == releases[0][0]
    # Each release once, newest first, with its date.
    versions = [tuple(map(int, v.split("."))) for v, _ in releases]
    assert versions == sorted(set(versions), reverse=True) and len(versions) > 1
    assert [d for _, d in releases] == sorted((d for _, d in releases), reverse=True)
