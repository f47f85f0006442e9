"""Sphinx configuration of the Velmora documentation (`make docs`)."""
import os
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE / "_ext"))
os.environ.setdefault("MPLBACKEND", "Agg")

project = "Velmora"
author = "Velmora developers"
copyright = "Velmora developers"

extensions = ["myst_parser", "velmora_reference", "velmora_examples"]
myst_enable_extensions = ["colon_fence", "deflist", "fieldlist"]
myst_heading_anchors = 3

source_suffix = {".md": "markdown"}
root_doc = "index"
exclude_patterns = ["_build", "_examples_output", "_ext", "Thumbs.db", ".DS_Store"]
suppress_warnings = ["myst.xref_missing"] if os.environ.get("VELMORA_DOCS_LAX") else []

html_theme = "furo"
html_title = "Velmora"
# The CSS declares the shipped CJK font, which is served from the package's
# own copy (copied into _static at build time), and puts it last in the
# theme's font stacks: text and code blocks keep their fonts and take the
# Chinese characters from it.
html_static_path = ["_static", str(HERE.parent / "python" / "Velmora" / "ref_font" / "KaiTi.ttf")]
html_css_files = ["velmora.css"]
_CJK = '"Velmora CJK"'
html_theme_options = {
    "light_css_variables": {
        "font-stack": "-apple-system, BlinkMacSystemFont, Segoe UI, Helvetica, Arial, sans-serif, "
                      f"Apple Color Emoji, Segoe UI Emoji, {_CJK}",
        "font-stack--monospace": '"SFMono-Regular", Menlo, Consolas, Monaco, Liberation Mono, '
                                 f"Lucida Console, {_CJK}, monospace",
    },
}
html_show_sourcelink = False
# Built offline: no search of other projects' inventories.
intersphinx_mapping = {}
add_module_names = False
