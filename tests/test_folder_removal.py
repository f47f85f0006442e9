"""Folder removal never follows a symbolic link, however the link is spelled."""
import logging
import os

import pandas as pd
import pytest

import Velmora.Feature.Trait_Scout as ts
import Velmora.WOE.Grade_Conductor as G

SPELLINGS = ["link", "link/", "link/.", "link//", "./link/", "link/./"]


def _remove_via_conductor_init(path):
    G.Grade_Conductor(pd.DataFrame(), [], graph_save_dir=path, remove_exist_dir=True)


REMOVERS = {
    "Grade_Conductor.remove_folder": G.Grade_Conductor.remove_folder,
    "remove_exist_dir": _remove_via_conductor_init,
    "VarExtractionInsights.remove_folder": ts.VarExtractionInsights.remove_folder,
}


@pytest.fixture
def linked(tmp_path, monkeypatch):
    target = tmp_path / "target"
    (target / "sub").mkdir(parents=True)
    (target / "canary.txt").write_text("alive")
    (target / "sub" / "deep.txt").write_text("alive")
    work = tmp_path / "work"
    work.mkdir()
    os.symlink(target, work / "link")
    monkeypatch.chdir(work)
    return target


@pytest.mark.parametrize("remover", list(REMOVERS))
@pytest.mark.parametrize("spelling", SPELLINGS)
def test_link_is_refused_and_target_survives(linked, caplog, remover, spelling):
    with caplog.at_level(logging.WARNING):
        REMOVERS[remover](spelling)
    assert (linked / "canary.txt").read_text() == "alive"
    assert (linked / "sub" / "deep.txt").read_text() == "alive"
    assert os.path.islink("link")
    msgs = [r.getMessage() for r in caplog.records if r.levelno >= logging.WARNING]
    assert len(msgs) == 1 and "symbolic link" in msgs[0]
    assert "could not remove" not in msgs[0]


@pytest.mark.parametrize("spelling", ["tree", "tree/", "tree/.", "./tree//"])
def test_real_directory_is_removed_however_spelled(tmp_path, monkeypatch, caplog, spelling):
    (tmp_path / "tree" / "sub").mkdir(parents=True)
    (tmp_path / "tree" / "sub" / "f.txt").write_text("x")
    monkeypatch.chdir(tmp_path)
    with caplog.at_level(logging.WARNING):
        G.Grade_Conductor.remove_folder(spelling)
    assert not (tmp_path / "tree").exists()
    assert [r for r in caplog.records if r.levelno >= logging.WARNING] == []


def test_link_further_up_the_path_is_followed(tmp_path, monkeypatch):
    # A directory reached through a linked parent (a home directory behind a
    # link) is still removable; only the last component is checked.
    (tmp_path / "real" / "charts").mkdir(parents=True)
    (tmp_path / "real" / "charts" / "a.png").write_text("x")
    os.symlink(tmp_path / "real", tmp_path / "via")
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    G.Grade_Conductor.remove_folder(str(tmp_path / "via" / "charts") + "/")
    assert not (tmp_path / "real" / "charts").exists()
    assert (tmp_path / "real").is_dir() and os.path.islink(tmp_path / "via")


def test_file_is_refused_before_anything_is_removed(tmp_path, caplog):
    f = tmp_path / "data.csv"
    f.write_text("keep")
    with caplog.at_level(logging.WARNING):
        G.Grade_Conductor.remove_folder(str(f))
    assert f.read_text() == "keep"
    assert "not a directory" in caplog.records[-1].getMessage()


@pytest.fixture
def linked_with_sub(linked):
    # "link/sub/.." names the parent of the link's target to the system calls.
    (linked / "sub" / "inner").mkdir()
    return linked


@pytest.mark.parametrize("remover", list(REMOVERS))
@pytest.mark.parametrize("kind", [str, os.fsencode, "path", "absolute"])
@pytest.mark.parametrize("spelling", ["link/sub/..", "link/sub/../", "link/sub/../.", "link/sub/inner/../.."])
def test_path_ending_in_dotdot_is_refused(linked_with_sub, caplog, remover, kind, spelling):
    from pathlib import Path

    arg = {"path": Path, "absolute": lambda s: os.path.join(os.getcwd(), s)}.get(kind, kind)(spelling)
    if remover == "remove_exist_dir" and kind is os.fsencode:
        arg = os.fsdecode(arg)  # graph_save_dir is a str
    with caplog.at_level(logging.WARNING):
        REMOVERS[remover](arg)
    assert (linked_with_sub / "canary.txt").read_text() == "alive"
    assert (linked_with_sub / "sub" / "deep.txt").read_text() == "alive"
    msgs = [r.getMessage() for r in caplog.records if r.levelno >= logging.WARNING]
    assert len(msgs) == 1 and "'..'" in msgs[0] and "could not remove" not in msgs[0]


def test_dotdot_earlier_in_the_path_is_allowed(tmp_path, monkeypatch):
    (tmp_path / "out" / "charts").mkdir(parents=True)
    (tmp_path / "work").mkdir()
    monkeypatch.chdir(tmp_path / "work")
    G.Grade_Conductor.remove_folder("../out/charts")
    assert not (tmp_path / "out" / "charts").exists() and (tmp_path / "out").is_dir()


@pytest.mark.parametrize("fail_at, partly", [(1, False), (3, True)])
def test_removal_failing_part_way_says_so(tmp_path, monkeypatch, caplog, fail_at, partly):
    tree = tmp_path / "d"
    tree.mkdir()
    for i in range(5):
        (tree / f"f{i}.txt").write_text("x")
    real_unlink, calls = os.unlink, []

    def unlink(*args, **kwargs):
        calls.append(args[0])
        if len(calls) == fail_at:
            raise PermissionError(13, "Permission denied", args[0])
        return real_unlink(*args, **kwargs)

    monkeypatch.setattr(os, "unlink", unlink)
    with caplog.at_level(logging.WARNING):
        G.Grade_Conductor.remove_folder(str(tree))
    msg = caplog.records[-1].getMessage()
    assert "could not remove" in msg and "Permission denied" in msg
    left = len(list(tree.iterdir()))
    if partly:
        assert left == 3 and "partly removed (2 of 5 entries removed, 3 left)" in msg
    else:
        assert left == 5 and "partly" not in msg


@pytest.mark.parametrize("remover", list(REMOVERS))
@pytest.mark.parametrize("kind", ["directory", "link", "file"])
def test_names_that_are_not_text_are_handled_like_others(tmp_path, monkeypatch, caplog, remover, kind):
    # Was UnicodeEncodeError: the path went through str, which cannot hold the byte 0xff.
    monkeypatch.chdir(tmp_path)
    name = b"bad\xffname"
    (tmp_path / "target").mkdir()
    (tmp_path / "target" / "canary.txt").write_text("alive")
    if kind == "directory":
        os.mkdir(name)
        os.mkdir(name + b"/sub\xfe")
        with open(name + b"/sub\xfe/f\xfd.txt", "w") as f:
            f.write("x")
    elif kind == "link":
        os.symlink(tmp_path / "target", name)
    else:
        with open(name, "w") as f:
            f.write("x")
    with caplog.at_level(logging.WARNING):
        REMOVERS[remover](name)
    msgs = [r.getMessage() for r in caplog.records if r.levelno >= logging.WARNING]
    assert (tmp_path / "target" / "canary.txt").read_text() == "alive"
    if kind == "directory":
        assert not os.path.lexists(name) and msgs == []
    else:
        assert os.path.lexists(name) and len(msgs) == 1
        assert ("symbolic link" if kind == "link" else "not a directory") in msgs[0]
        assert "bad\\udcffname" in msgs[0]
