// Chinese text in every chart: each text of a figure keeps its own font
// families first and gets the package's CJK font after them, so a character
// its own font lacks (a Chinese feature name, group value or model name) is
// drawn from the CJK font instead of as an empty box.
//
// The setting is made on the figure's text artists, not on matplotlib's
// rcParams: the caller's settings are left as they were, and a figure that
// outlives the call (left open, shown or saved later) still draws Chinese.
#pragma once
#include "common/vm.hpp"

namespace vm::chart_fonts {

// The font-manager entry of the fallback font: the package's
// Velmora/ref_font/KaiTi.ttf, registered with matplotlib's font manager on
// first use (as regular and, for bold texts, as bold: the file has one weight); when that file is missing, a CJK font installed on the system (a
// family known for CJK whose file holds a glyph for 中); None when there is
// neither.
py::object fallback_font();

// Appends the fallback family to the family list of every text of `fig`
// (titles, axis and tick labels, legends, annotations, table cells) that
// lacks it.  Texts set in a font file named outright keep that file.  Call
// once the figure's texts exist, before it is laid out, saved or shown.
void apply_fonts(py::handle fig);

}  // namespace vm::chart_fonts
