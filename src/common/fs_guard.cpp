#include "common/fs_guard.hpp"

namespace vm {

namespace {

void warn(py::handle logger, const std::string& msg) { logger.attr("warning")(py::str(msg)); }

// `inner` is `outer` itself or lies below it (both resolved, absolute).
bool within(const std::string& inner, const std::string& outer, const std::string& sep) {
    if (inner == outer) return true;
    std::string prefix = outer;
    if (prefix.empty() || prefix.compare(prefix.size() - sep.size(), sep.size(), sep) != 0) prefix += sep;
    return inner.compare(0, prefix.size(), prefix) == 0;
}

// The path with empty and "." components dropped ("a//b/./c/" -> "a/b/c",
// "./link/" -> "link", "/" stays "/").  ".." components stay: whether
// "x/.." is the parent of x depends on x being a link or not.  `last` gets
// the last component kept ("" for "/" and ".").  Works on the operating
// system's bytes (os.fsencode), so a name that is not valid text is handled
// like any other; returns bytes.
py::object drop_dot_components(const py::object& path, const py::module_& os, std::string& last) {
    std::string p = fs_bytes(path);
    std::string seps = fs_bytes(os.attr("sep"));
    if (!os.attr("altsep").is_none()) seps += fs_bytes(os.attr("altsep"));
    const bool absolute = seps.find(p[0]) != std::string::npos;
    std::vector<std::string> kept;
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find_first_of(seps, start);
        if (end == std::string::npos) end = p.size();
        std::string part = p.substr(start, end - start);
        if (!part.empty() && part != ".") kept.push_back(std::move(part));
        start = end + 1;
    }
    std::string out = absolute ? std::string(1, seps[0]) : std::string();
    for (size_t i = 0; i < kept.size(); ++i) out += (i ? std::string(1, seps[0]) : std::string()) + kept[i];
    if (out.empty()) out = ".";
    last = kept.empty() ? std::string() : kept.back();
    return py::bytes(out);
}

// Files, directories and links below a directory, not following links.
Py_ssize_t entries_below(const py::object& dir, const py::module_& os) {
    Py_ssize_t n = 0;
    for (py::handle step : os.attr("walk")(dir)) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(step);
        n += py::len(t[1]) + py::len(t[2]);
    }
    return n;
}

}  // namespace

bool guarded_rmtree(py::handle path, py::handle logger, const char* what) {
    const std::string who = std::string(what) + ": ";
    py::module_ os = py::module_::import("os");
    py::object osp = os.attr("path");
    py::object fspath;
    try {
        fspath = os.attr("fsdecode")(path);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
        warn(logger, who + "refusing to remove " + py_repr(path) + ": not a path");
        return false;
    }
    const std::string shown = py_repr(fspath);
    if (py::len(fspath) == 0) {
        warn(logger, who + "refusing to remove the empty path");
        return false;
    }
    // "link/", "link/." and "link//" name the link's target to the system
    // calls, so islink() on them is false: decide on the path with trailing
    // separators and "." components dropped, and remove that path.
    std::string last;
    fspath = drop_dot_components(fspath, os, last);
    // "x/sub/.." names x only when sub is no link; when it is, the system
    // calls name the parent of the link's target.  As rm refuses "." and
    // "..", a path ending in ".." is never removed ("../out" is fine).
    if (last == "..") {
        warn(logger, who + "refusing to remove " + shown + ": its last component is '..'");
        return false;
    }
    if (truth(osp.attr("islink")(fspath))) {
        warn(logger, who + "refusing to remove " + shown + ": it is a symbolic link");
        return false;
    }
    if (!truth(osp.attr("lexists")(fspath))) return false;
    if (!truth(osp.attr("isdir")(fspath))) {
        warn(logger, who + "could not remove " + shown + ": it is not a directory");
        return false;
    }

    // Compared as the system's bytes.
    const std::string sep = fs_bytes(os.attr("sep"));
    const std::string real = fs_bytes(osp.attr("realpath")(fspath));
    const std::string parent = fs_bytes(osp.attr("dirname")(py::bytes(real)));
    if (parent == real) {
        warn(logger, who + "refusing to remove " + shown + ": it is the filesystem root");
        return false;
    }
    const std::string home = fs_bytes(osp.attr("realpath")(osp.attr("expanduser")("~")));
    if (within(home, real, sep)) {
        warn(logger, who + "refusing to remove " + shown + ": it is the home directory or holds it");
        return false;
    }
    const std::string cwd = fs_bytes(osp.attr("realpath")(os.attr("getcwd")()));
    if (within(cwd, real, sep)) {
        warn(logger, who + "refusing to remove " + shown +
                         ": it is the working directory or holds it");
        return false;
    }
    // rmtree stops at the first entry it cannot remove, after the ones it
    // already removed: the warning then says how much is gone.
    const Py_ssize_t before = entries_below(fspath, os);
    try {
        py::module_::import("shutil").attr("rmtree")(fspath);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        std::string msg = who + "could not remove " + shown + ": " + py_str(e.value());
        const Py_ssize_t left = truth(osp.attr("isdir")(fspath)) ? entries_below(fspath, os) : 0;
        if (left < before) {
            msg += "; the folder was partly removed (" + std::to_string(before - left) + " of " +
                   std::to_string(before) + " entries removed, " + std::to_string(left) + " left)";
        }
        warn(logger, msg);
        return false;
    }
    return true;
}

}  // namespace vm
