// Files written whole or not at all (atomic_file.hpp).
#include "common/atomic_file.hpp"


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
    // Created with mode 0666 so the kernel applies the process's umask (and
    // a folder's default ACL) as it would for any new file.
    const long flags = os.attr("O_WRONLY").cast<long>() | os.attr("O_CREAT").cast<long>() |
                       os.attr("O_EXCL").cast<long>() | os.attr("O_CLOEXEC").cast<long>();
    py::object fd;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        py::object name = py::str(".vm-") + os.attr("urandom")(6).attr("hex")() + suffix;
        tmp_ = osp.attr("join")(dir, name);
        try {
            fd = os.attr("open")(tmp_, flags, 0666);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_FileExistsError)) throw;
        }
    }
    if (!fd) {
        tmp_ = py::object();
        throw py::value_error(what_ + ": could not create a temporary file next to '" + path_text(target_) + "'");
    }
    try {
        os.attr("close")(fd);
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
    // A replaced file keeps its mode; a new one has what the umask gave it.
    try {
        py::object mode = py::int_(os.attr("stat")(target_).attr("st_mode").cast<long>() & 07777);
        os.attr("chmod")(tmp_, mode);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
    }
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

void close_workbook_atomically(py::handle em, const char* what) {
    py::object cls = py::module_::import("Sheetwright.Sheetwright").attr("Sheetwright");
    if (!py::isinstance(em, cls)) {
        em.attr("close_workbook")();
        return;
    }
    // The class's own close, also for a subclass that routes its
    // close_workbook here.
    py::object close = cls.attr("close_workbook");
    py::object book = em.attr("workbook");
    if (truth(book.attr("fileclosed"))) {
        close(em);
        return;
    }
    AtomicFile file(em.attr("filepath"), what);
    py::object target = book.attr("filename");
    book.attr("filename") = file.tmp();
    try {
        close(em);
    } catch (...) {
        book.attr("filename") = target;
        throw;
    }
    book.attr("filename") = target;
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
