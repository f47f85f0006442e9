// Writing a whole file so that a reader never sees half of it.
#pragma once
#include "common/vm.hpp"

namespace vm {

// Writes `data` (bytes) as the file `path` (str, bytes or os.PathLike): to a
// new file in the same folder, flushed to disk, then renamed over `path`, so
// a failed write leaves an existing file as it was and no temporary file
// behind.  The file gets the permissions any other writer gives it: a new
// file follows the umask (created with mode 0o666), an existing file keeps
// its mode.  A symbolic link is written through: the file it names (also a
// link not yet pointing at a file) is replaced and the link stays a link.
// Refused with a ValueError beginning with `what`: a path naming a folder, a
// FIFO, a device or a socket (a rename would put a plain file in its place).
void replace_file(py::handle path, py::handle data, const char* what);

}  // namespace vm
