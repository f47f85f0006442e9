"""The API reference (docs/reference/api/<module>.yaml) against the modules:
every public function, class and method found by inspecting the modules has
an entry (or is listed in docs/reference/pending.txt, a list that only
shrinks), every parameter of its signature is described, and no entry or
parameter names something the modules no longer have."""
import pathlib
import sys

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[1]
EXT = SOURCE / "docs" / "_ext"
if not EXT.exists():
    pytest.skip("no source tree", allow_module_level=True)
sys.path.insert(0, str(EXT))
import velmora_api as api  # noqa: E402

# The number of callables still without English text may only go down (every
# public callable is documented; raise this only to merge a branch whose new
# callables get their entries in a follow-up).
PENDING_AT_MOST = 0


def test_every_public_callable_is_documented_with_every_parameter():
    problems, missing = api.check()
    lines = list(problems)
    if missing:
        n = sum(map(len, missing.values()))
        lines.append(f"{n} public callable(s) without an entry. Add these entries (fill in every TODO), "
                     f"or run `python docs/_ext/velmora_api.py --add-missing` to append them "
                     f"(`--pend-missing` lists them in docs/reference/pending.txt instead):")
        lines.append(api.format_missing(missing))
    assert not lines, "\n".join(lines)


def test_pending_list_only_shrinks():
    pending = api.load_pending()
    assert len(pending) <= PENDING_AT_MOST, (
        f"docs/reference/pending.txt lists {len(pending)} callables, more than {PENDING_AT_MOST}: "
        f"document new callables instead of listing them")


def test_check_names_what_is_missing_and_stale(tmp_path, monkeypatch):
    """A module gaining a callable or a parameter, or losing one, is reported by
    name with the entry to add (a reference in a scratch folder)."""
    monkeypatch.setattr(api, "API_DIR", tmp_path)
    monkeypatch.setattr(api, "PENDING", tmp_path / "pending.txt")
    monkeypatch.setattr(api, "ROOT", tmp_path)
    module = "Velmora.Core.utils"
    (tmp_path / f"{module}.yaml").write_text(
        "module: Velmora.Core.utils\nentries:\n"
        "  save_model:\n    summary: Save.\n    params:\n      model: The model.\n      folder: Gone.\n"
        "  gone_function:\n    summary: Removed.\n", encoding="utf-8")
    problems, missing = api.check([module])
    text = "\n".join(problems)
    assert "Velmora.Core.utils.save_model: parameter(s) not documented: path" in text
    assert "documented parameter(s) the signature does not have: folder" in text
    assert "Velmora.Core.utils.gone_function: documented in" in text
    assert set(missing[module]) == {"load_model", "calc_iv", "calc_woe", "get_feature_names", "mkdir_if_not_exist"}
    assert missing[module]["load_model"] == {"summary": "TODO", "params": {"path": "TODO"}, "returns": "TODO"}
    snippet = api.format_missing(missing)
    assert "add under `entries:` in Velmora.Core.utils.yaml" in snippet and "load_model:" in snippet
    api.add_missing(missing)
    problems, missing = api.check([module])
    assert not missing and any("still says TODO" in p for p in problems)
