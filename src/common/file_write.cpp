/*
 * Does its work through Python's os module, so a failed system call reaches the caller as the
 * Python exception it raised. The target is resolved and checked before anything is created, then
 * a sibling file is filled, synced and closed, and only then renamed over the target.
 */
#include "common/file_write.hpp"

#include <sys/stat.h>

namespace vm {

void replace_file(py::handle path, py::handle data, const char* what) {
    py::module_ os = py::module_::import("os");
    py::object osp = os.attr("path");
    const std::string shown = path_text(path);
    // Bytes from here on: the folder and temporary name joined below are bytes too, and
    // os.path.join refuses a mix with str.
    py::object target = os.attr("fsencode")(os.attr("fspath")(path));
    // Through a link to the file it names: the link itself is left alone.
    if (truth(osp.attr("islink")(target))) target = osp.attr("realpath")(target);
    py::object st = py::none();
    try {
        st = os.attr("stat")(target);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_FileNotFoundError)) throw;
    }
    // -1 means no file exists yet, so the fchmod below is skipped.
    long keep_mode = -1;
    if (!st.is_none()) {
        const long mode = st.attr("st_mode").cast<long>();
        if (S_ISDIR(mode)) throw py::value_error(std::string(what) + ": " + shown + " is a folder, not a file");
        if (!S_ISREG(mode))
            throw py::value_error(std::string(what) + ": " + shown +
                                  " is not a regular file (a FIFO, device or socket); nothing was written");
        // Drops the file type bits: 0100644 becomes 0644.
        keep_mode = mode & 07777;
    }
    py::object dir = osp.attr("dirname")(target);
    // A bare file name has an empty dirname.
    if (!truth(dir)) dir = py::bytes(".");
    // O_EXCL makes open fail on a name already taken, which the loop answers with a new random
    // name.
    const long flags = os.attr("O_WRONLY").cast<long>() | os.attr("O_CREAT").cast<long>() |
                       os.attr("O_EXCL").cast<long>() | os.attr("O_CLOEXEC").cast<long>();
    py::object tmp, fd;
    for (int attempt = 0; attempt < 100 && fd.ptr() == nullptr; ++attempt) {
        py::object name = py::bytes(".velmora-") + os.attr("urandom")(6).attr("hex")().attr("encode")() +
                          py::bytes(".tmp");
        tmp = osp.attr("join")(dir, name);
        try {
            // 0o666: the kernel applies the umask (and a folder's default ACL).
            fd = os.attr("open")(tmp, flags, 0666);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_FileExistsError)) throw;
        }
    }
    if (fd.ptr() == nullptr)
        throw py::value_error(std::string(what) + ": could not create a temporary file next to " + shown);
    try {
        py::object f = os.attr("fdopen")(fd, "wb");
        try {
            // Set explicitly because the umask may have cleared bits at creation.
            if (keep_mode >= 0) os.attr("fchmod")(f.attr("fileno")(), keep_mode);
            f.attr("write")(data);
            f.attr("flush")();
            os.attr("fsync")(f.attr("fileno")());
        } catch (py::error_already_set&) {
            f.attr("close")();
            throw;
        }
        f.attr("close")();
        os.attr("replace")(tmp, target);
    } catch (py::error_already_set&) {
        // A failed unlink is dropped so that the first error is the one rethrown.
        try {
            os.attr("unlink")(tmp);
        } catch (py::error_already_set&) {
        }
        throw;
    }
}

}  // namespace vm
