// Files written whole or not at all (atomic_file.hpp).
#include "common/atomic_file.hpp"

#include <mutex>

namespace vm {

namespace {

py::object os_mod() { return py::module_::import("os"); }

// Nothing, or a regular file: what may be replaced.
bool replaceable(const py::object& target) {
    try {
        py::object st = os_mod().attr("lstat")(target);
        py::object stat = py::module_::import("stat");
        py::object mode = st.attr("st_mode");
        if (truth(stat.attr("S_ISREG")(mode))) return true;
        // A link is replaced by the file only when it leads to a regular one.
        if (truth(stat.attr("S_ISLNK")(mode))) {
            py::object t = os_mod().attr("stat")(target);
            return truth(stat.attr("S_ISREG")(t.attr("st_mode")));
        }
        return false;
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_FileNotFoundError)) return true;
        if (e.matches(PyExc_OSError)) return false;
        throw;
    }
}

// The mode a new file gets here: 0666 less the process's umask (read
// once; the umask is set back at once).
long new_file_mode() {
    static long mode = -1;
    static std::once_flag once;
    std::call_once(once, [] {
        long mask = os_mod().attr("umask")(022).cast<long>();
        os_mod().attr("umask")(mask);
        mode = 0666 & ~mask;
    });
    return mode;
}

void remove_quietly(const py::object& tmp) {
    // An error being raised is kept while the file is removed.
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    try {
        os_mod().attr("unlink")(tmp);
    } catch (py::error_already_set&) {
    }
    PyErr_Restore(type, value, tb);
}

[[noreturn]] void refuse(const py::object& target, const char* what) {
    throw py::value_error(std::string(what) + ": '" + path_text(target) + "' is not a regular file; nothing was written");
}

}  // namespace

AtomicFile::AtomicFile(py::handle path, const char* what) : what_(what) {
    py::object os = os_mod();
    py::object osp = os.attr("path");
    target_ = os.attr("fsdecode")(os.attr("fspath")(path));
    if (!replaceable(target_)) refuse(target_, what);
    // Written through a link: the file it leads to is replaced, the link stays.
    if (truth(osp.attr("islink")(target_))) target_ = osp.attr("realpath")(target_);
    py::object dir = osp.attr("dirname")(target_);
    if (!truth(dir)) dir = py::str(".");
    py::object suffix = osp.attr("splitext")(osp.attr("basename")(target_))[py::int_(1)];
    if (fs_bytes(suffix).size() > 32) suffix = py::str("");
    py::tuple made = py::module_::import("tempfile").attr("mkstemp")(
        py::arg("dir") = dir, py::arg("prefix") = py::str(".vm-"), py::arg("suffix") = suffix);
    tmp_ = made[1];
    try {
        os.attr("close")(made[0]);
    } catch (...) {
        remove_quietly(tmp_);
        throw;
    }
}

AtomicFile::~AtomicFile() {
    if (done_ || !tmp_) return;
    try {
        remove_quietly(tmp_);
    } catch (...) {
    }
}

void AtomicFile::commit() {
    py::object os = os_mod();
    py::object mode = py::int_(new_file_mode());
    try {
        mode = py::int_(os.attr("stat")(target_).attr("st_mode").cast<long>() & 07777);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
    }
    os.attr("chmod")(tmp_, mode);
    // Looked at again just before the rename: what was put there since the
    // call's check is not replaced either.
    if (!replaceable(target_)) refuse(target_, what_.c_str());
    os.attr("replace")(tmp_, target_);
    done_ = true;
}

void write_atomically(py::handle path, const std::function<void(const py::object& tmp)>& write, const char* what) {
    AtomicFile file(path, what);
    write(file.tmp());
    file.commit();
}

void write_bytes_atomically(py::handle path, py::handle data, const char* what) {
    write_atomically(
        path,
        [&](const py::object& tmp) {
            py::object f = builtin("open")(tmp, "wb");
            try {
                f.attr("write")(data);
                // On the disk before it takes the target's name.
                f.attr("flush")();
                os_mod().attr("fsync")(f.attr("fileno")());
            } catch (...) {
                f.attr("close")();
                throw;
            }
            f.attr("close")();
        },
        what);
}

}  // namespace vm
