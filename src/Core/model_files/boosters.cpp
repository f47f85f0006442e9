// XGBoost boosters' serialised models, read from the archive and checked
// before skops builds anything (and so before XGBoost's reader sees them),
// and the thread the libraries' own checks run on.
#include <string_view>
#include <system_error>

#include "Core/model_files/model_files.hpp"
#include "Core/model_files/xgboost.hpp"

namespace model_files {

LibraryCheck::~LibraryCheck() { join(); }

void LibraryCheck::start(Fault fault, std::vector<std::string> texts) {
    texts_ = std::move(texts);
    for (const std::string& t : texts_) inputs_.emplace_back(t);
    launch(fault);
}

void LibraryCheck::start(Fault fault, py::list bytes) {
    bytes_ = std::move(bytes);
    for (py::handle b : bytes_) {
        if (!PyBytes_Check(b.ptr())) throw py::type_error("a member read as " + vm::py_repr(py::type::of(b)));
        inputs_.emplace_back(PyBytes_AS_STRING(b.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr())));
    }
    launch(fault);
}

// No thread for nothing to check; and should none be had, the check runs
// here, without the GIL.
void LibraryCheck::launch(Fault fault) {
    fault_ = fault;
    if (inputs_.empty()) return;
    try {
        thread_ = std::thread(&LibraryCheck::run, this);
    } catch (const std::system_error&) {
        py::gil_scoped_release nogil;
        run();
    }
}

void LibraryCheck::run() noexcept {
    try {
        for (std::size_t i = 0; i < inputs_.size(); ++i) {
            std::string why = fault_(inputs_[i]);
            if (!why.empty()) {
                found_ = {static_cast<std::ptrdiff_t>(i), std::move(why)};
                return;
            }
        }
    } catch (...) {
        error_ = std::current_exception();
    }
}

void LibraryCheck::join() noexcept {
    if (!thread_.joinable()) return;
    if (PyGILState_Check()) {
        py::gil_scoped_release nogil;
        thread_.join();
    } else {
        thread_.join();
    }
}

LibraryCheck::Found LibraryCheck::result() {
    join();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    return found_;
}

namespace {

// The booster members in the archive, each once, in the order the scan met
// them (a member not in the archive fails in skops).
py::list booster_members(const py::object& names, const SchemaScan& scan) {
    py::list members;
    py::object seen = vm::builtin("set")();
    for (py::handle name : scan.boosters) {
        if (!names.contains(name) || seen.contains(name)) continue;
        seen.attr("add")(name);
        members.append(name);
    }
    return members;
}

// Each member once, whole: zipfile yields no more of it than its declared
// size, which the archive's bounds hold.
py::object read_member(const py::object& zf, py::handle name) {
    py::object bytes = zf.attr("read")(name);
    if (!PyBytes_Check(bytes.ptr())) throw py::type_error("a member read as " + vm::py_repr(py::type::of(bytes)));
    return bytes;
}

}  // namespace

void start_booster_checks(const py::object& zf, const py::object& names, const SchemaScan& scan,
                          LibraryCheck& check) {
    py::list read;
    for (py::handle name : booster_members(names, scan)) {
        try {
            read.append(read_member(zf, name));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            break;                                      // read again, and reported, in its turn
        } catch (const py::type_error&) {
            break;
        }
    }
    check.start(xgboost_booster_fault, std::move(read));
}

void check_booster_members(const py::object& zf, const py::object& names, const SchemaScan& scan,
                           LibraryCheck& check, const char* who, const py::object& path) {
    const py::list members = booster_members(names, scan);
    const LibraryCheck::Found found = check.result();
    const std::size_t checked = check.size();
    for (std::size_t i = 0; i < members.size(); ++i) {
        const py::object name = members[i];
        std::string fault;
        if (i < checked) {
            if (static_cast<std::ptrdiff_t>(i) != found.index) continue;
            fault = found.why;
        } else {
            py::object bytes = read_member(zf, name);
            const std::string_view view(PyBytes_AS_STRING(bytes.ptr()),
                                        static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
            // The bytes object is immutable and held here: read without the GIL.
            py::gil_scoped_release nogil;
            fault = xgboost_booster_fault(view);
        }
        if (!fault.empty())
            not_a_model_file(who, path, "the XGBoost booster in the member " + short_repr(name) + ": " + fault);
    }
}

}  // namespace model_files
