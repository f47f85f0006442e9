// Files written whole or not at all.
#pragma once
#include "common/vm.hpp"

#include <functional>

namespace vm {

// Writes the file at `path` (a str, bytes or os.PathLike) through
// `write(tmp)`: `write` is handed the str name of a new, empty temporary
// file in the target's folder that ends in the target's own suffix (so a
// writer that picks its format by the suffix picks the same one).  When
// `write` returns, the temporary file takes the permissions a new file
// would get (or the replaced file's) and is renamed onto the target; when
// anything fails (a full disk, a refused value, an interrupt) the temporary
// file is removed and the target is left as it was.  A target that is
// there and is not a regular file (a FIFO, a device, a socket, a folder) is
// never replaced: ValueError "<what>: '<path>' is not a regular file".
void write_atomically(py::handle path, const std::function<void(const py::object& tmp)>& write, const char* what);

// The same for a writer that cannot be put in one function: write to
// tmp(), then commit(); a file not committed is removed when the object
// goes (the target untouched).
class AtomicFile {
public:
    AtomicFile(py::handle path, const char* what);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    const py::object& tmp() const { return tmp_; }
    void commit();

private:
    py::object target_, tmp_;
    std::string what_;
    bool done_ = false;
};

// Closes a Sheetwright workbook writer (`close_workbook`) so that its file
// is written through AtomicFile: the workbook is saved into the temporary
// file and renamed onto its `filepath`.  A failed save leaves nothing and
// the old file whole, and a target that is not a regular file is refused as
// above.  A workbook already saved is closed as it is (nothing is written);
// an object that is no Sheetwright is closed by its own close_workbook.
void close_workbook_atomically(py::handle em, const char* what);

// write_atomically of a bytes object.
void write_bytes_atomically(py::handle path, py::handle data, const char* what);

}  // namespace vm
