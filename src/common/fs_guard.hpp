// Guarded removal of a directory tree named by a caller.
#pragma once
#include "common/vm.hpp"

namespace vm {

// shutil.rmtree(path) behind a guard.  Refused, with a warning on `logger`
// and nothing removed: a path that is not a str/bytes/os.PathLike, the empty
// path, a symbolic link (also when named as "link/", "link/." or "link//":
// the decision is made on the path without trailing separators and "."
// components), a path whose last such component is ".." ("link/sub/.."
// names the parent of the link's target), something that is not a
// directory, the filesystem root, the home directory or any
// directory above it, the working directory or any directory above it (all
// compared after resolving links).  A path that does not exist is nothing to
// remove (no message).  Any error of the removal itself (missing rights) is
// logged as a warning, not raised; when entries were already removed by
// then, the warning says the folder was partly removed and how much.  Returns
// true when the tree was removed.  Messages begin with `what` (the caller's
// name, e.g. "remove_folder" or "Grade_Conductor").
bool guarded_rmtree(py::handle path, py::handle logger, const char* what = "remove_folder");

}  // namespace vm
