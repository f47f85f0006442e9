#!/usr/bin/env bash
# The Excel writers (Sheetwright and everything that writes a workbook through
# it) against the newest xlsxwriter on PyPI, where the suite pins an older one.
# A scratch venv under build/ takes the newest xlsxwriter and reads every other
# package from .venv (a .pth after its own site-packages); the tests import the
# in-place build, so run `make dev` first.
#   tools/check_newest_xlsxwriter.sh [pytest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scratch=build/xlsxwriter-newest
base_site=$(.venv/bin/python -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
rm -rf "$scratch"
"$(sed -n "s/^home = //p" .venv/pyvenv.cfg)/python3.12" -m venv "$scratch"
site=$("$scratch/bin/python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
"$scratch/bin/python" -m pip install -q --upgrade --no-deps xlsxwriter
echo "$base_site" > "$site/zz_velmora_venv.pth"
"$scratch/bin/python" -c 'import xlsxwriter; print("xlsxwriter", xlsxwriter.__version__, "from", xlsxwriter.__file__)'
tests=(test_sheetwright.py test_grade_dossier.py test_scorecard.py test_stair_fitter_report.py
       test_verdict_desk.py test_path_arguments.py test_cjk_glyphs.py)
cd tests
PYTHONPATH="$root/python" MPLBACKEND=Agg "$root/$scratch/bin/python" -m pytest -q -p no:cacheprovider -n 3 \
    "${@:-${tests[@]}}"
