#include "common/chart_fonts.hpp"

namespace vm::chart_fonts {

using namespace pybind11::literals;

namespace {

// Family names of CJK-capable fonts commonly installed on Linux, macOS and
// Windows; a candidate must also hold a glyph for a common Chinese character.
const char* const kCjkNameParts[] = {"CJK",  "Kai",     "WenKai", "Hei",     "Song",   "Ming",     "Fang",
                                     "WenQuanYi", "Source Han", "YaHei", "PingFang", "Hiragino", "Noto Sans SC",
                                     "Noto Serif SC", "Droid Sans Fallback", "AR PL"};

py::object font_manager() { return py::module_::import("matplotlib.font_manager"); }

bool has_cjk_glyph(const py::object& fm, const py::object& path) {
    try {
        py::object font = fm.attr("get_font")(path);
        return py::cast<long>(font.attr("get_char_index")(0x4E2D)) != 0;  // 中
    } catch (py::error_already_set&) {
        return false;
    }
}

// Absolute path of the shipped font file, at the package's top level.
py::object shipped_font_path() {
    py::object osp = py::module_::import("os.path");
    py::object pkg_dir = osp.attr("dirname")(osp.attr("abspath")(py::module_::import("Velmora").attr("__file__")));
    return osp.attr("join")(pkg_dir, "ref_font", "KaiTi.ttf");
}

// The first installed CJK font of matplotlib's font list, or None.
py::object installed_cjk_font(const py::object& fm) {
    py::object isfile = py::module_::import("os.path").attr("isfile");
    for (py::handle entry : fm.attr("fontManager").attr("ttflist")) {
        const std::string name = vm::py_str(entry.attr("name"));
        bool candidate = false;
        for (const char* part : kCjkNameParts)
            if (name.find(part) != std::string::npos) candidate = true;
        if (!candidate) continue;
        py::object path = entry.attr("fname");
        if (!vm::truth(isfile(path)) || !has_cjk_glyph(fm, path)) continue;
        return py::reinterpret_borrow<py::object>(entry);
    }
    return py::none();
}

}  // namespace

py::object fallback_font() {
    py::object fm = font_manager();
    py::object manager = fm.attr("fontManager");
    py::object path = shipped_font_path();
    if (!vm::truth(py::module_::import("os.path").attr("isfile")(path))) return installed_cjk_font(fm);
    // Registered once per process (every module looks for the entry, so the
    // font manager holds the file once however many modules chart).
    py::str wanted(path);
    for (py::handle entry : manager.attr("ttflist"))
        if (wanted.equal(entry.attr("fname"))) return py::reinterpret_borrow<py::object>(entry);
    // The file holds one weight, regular.  Bold texts (the charts' titles)
    // look their fallback family up as bold: a second entry of the same file
    // under weight 700 lets that lookup match exactly, where matplotlib would
    // otherwise settle for 400 and log "findfont: Failed to find font weight
    // bold ..." on every chart.  It is listed before addfont, which clears
    // the font manager's lookup cache once both are in.
    py::object bold = py::module_::import("dataclasses")
                          .attr("replace")(fm.attr("ttfFontProperty")(fm.attr("get_font")(path)),
                                           py::arg("weight") = 700);
    manager.attr("ttflist").attr("append")(bold);
    manager.attr("addfont")(path);
    py::list entries = manager.attr("ttflist");
    return entries[py::len(entries) - 1];
}

namespace {

struct TextWalk {
    py::object text_type = py::module_::import("matplotlib.text").attr("Text");
    py::object table_type = py::module_::import("matplotlib.table").attr("Table");
    py::object axis_type = py::module_::import("matplotlib.axis").attr("Axis");
    py::list texts;

    // The texts under `artist`, as findobj walks its children, except an
    // axis: its children are the ticks of its current limits, which asking
    // for them makes (a tick is four artists and two texts), and matplotlib
    // makes the ticks it lacks as it draws, each from the axis' first tick,
    // font included.  So an axis gives its label, its offset text and the
    // ticks it already has (its first tick at least).
    void walk(py::handle artist) {
        if (py::isinstance(artist, text_type)) texts.append(artist);
        if (py::isinstance(artist, axis_type)) {
            walk(artist.attr("label"));
            walk(artist.attr("offsetText"));
            for (const char* ticks : {"majorTicks", "minorTicks"})
                for (py::handle tick : artist.attr(ticks)) walk(tick);
            return;
        }
        // A table's cells are among its children, their texts are not.
        if (py::isinstance(artist, table_type))
            for (py::handle cell : artist.attr("get_celld")().attr("values")()) texts.append(cell.attr("get_text")());
        for (py::handle child : artist.attr("get_children")()) walk(child);
    }
};

}  // namespace

void apply_fonts(py::handle fig) {
    py::object font = fallback_font();
    if (font.is_none()) return;
    py::object family = font.attr("name");
    TextWalk found;
    found.walk(fig);
    for (py::handle text : found.texts) {
        py::object props = text.attr("get_fontproperties")();
        if (!props.attr("get_file")().is_none()) continue;
        py::list families = vm::builtin("list")(props.attr("get_family")());  // the properties keep their own
        if (families.contains(family)) continue;
        families.append(family);
        text.attr("set_fontfamily")(families);
    }
}

}  // namespace vm::chart_fonts
