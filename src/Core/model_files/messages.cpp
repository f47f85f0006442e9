// The texts of the model-file refusals: every one names the caller's path
// (from its system bytes) and says why.
#include "Core/model_files/model_files.hpp"

namespace model_files {

// save_model checks the model it serialised, not a file: its refusals say
// what the model holds that cannot be saved, and that nothing is written.
static bool saving(const char* who) { return std::string_view(who) == "save_model"; }

static std::string untested_note();

std::string refusal(const char* who, const py::object& path, const py::list& refused) {
    const std::string newer = untested_note();
    const std::string note = newer.empty() ? std::string() : " (" + newer + ")";
    // A GradientBoostingClassifier of three or more classes holds the
    // multinomial loss: said as the model the user has.
    std::string hint;
    for (py::handle name : refused)
        if (PyUnicode_Check(name.ptr()) && vm::py_str(name) == "sklearn._loss.loss.HalfMultinomialLoss")
            hint = ", the loss of a GradientBoostingClassifier of more than two classes (load_model loads binary ones; "
                   "LGBMClassifier and XGBClassifier save any number of classes)";
    if (saving(who))
        return std::string(who) + ": the model cannot be saved to " + vm::path_text(path) +
               ": it holds classes load_model does not load " + vm::py_repr(refused) + hint + note +
               "; nothing is written";
    return std::string(who) + ": " + vm::path_text(path) + " references untrusted types " + vm::py_repr(refused) +
           note + "; load_model refuses such a file";
}

namespace {
thread_local std::string t_newer_file;
}

NewerFileNote::NewerFileNote() { t_newer_file.clear(); }
NewerFileNote::~NewerFileNote() { t_newer_file.clear(); }
void NewerFileNote::set(const Release& file) { t_newer_file = newer_file_release(file); }

// The untested releases a refusal names: the libraries' running here, the
// scikit-learn that wrote the file being read.
static std::string untested_note() {
    std::string newer = untested_releases();
    if (!t_newer_file.empty()) newer += (newer.empty() ? "" : "; ") + t_newer_file;
    return newer;
}

// A library release newer than the newest one tested is named in every
// refusal: what it writes may be what this version does not know yet.
std::string not_a_model_text(const char* who, const py::object& path, const std::string& why) {
    const std::string newer = untested_note();
    const std::string note = newer.empty() ? std::string() : "; " + newer;
    if (saving(who))
        return std::string(who) + ": the model cannot be saved to " + vm::path_text(path) +
               ", as load_model would refuse it: " + why + note + "; nothing is written";
    return std::string(who) + ": " + vm::path_text(path) + " is not a model file written by save_model (" + why +
           note + ")";
}

[[noreturn]] void not_a_model_file(const char* who, const py::object& path, const std::string& why) {
    throw py::value_error(not_a_model_text(who, path, why));
}

// An error's text as UTF-8, what is not valid Unicode (a lone surrogate of
// a path) shown escaped.
std::string exception_text(const py::error_already_set& e) {
    return py::str(e.value()).attr("encode")("utf-8", "backslashreplace").cast<std::string>();
}

// An error as "Type: text" for a message, cut to a readable length.
std::string error_text(const py::error_already_set& e) {
    std::string why = vm::py_str(e.type().attr("__name__"));
    std::string text = vm::cut_text(exception_text(e), 200);
    return text.empty() ? why : why + ": " + text;
}

[[noreturn]] void too_large(const char* who, const py::object& path, const std::string& what,
                            unsigned long long limit, const char* unit) {
    const std::string newer = untested_note();
    const std::string note = newer.empty() ? std::string() : " (" + newer + ")";
    if (saving(who))
        throw py::value_error(std::string(who) + ": the model cannot be saved to " + vm::path_text(path) +
                              ": its file " + what + ", over the " + std::to_string(limit) + "-" + unit +
                              " limit load_model holds files to" + note + "; nothing is written");
    throw py::value_error(std::string(who) + ": " + vm::path_text(path) + " " + what + ", over the " +
                          std::to_string(limit) + "-" + unit + " limit" + note + "; load_model refuses such a file");
}

std::string bytes_text(unsigned long long n) { return std::to_string(n) + " bytes"; }

// A value of the file named in a message, cut to a readable length.
std::string short_repr(py::handle v) {
    std::string r = vm::py_repr(PyUnicode_Check(v.ptr()) && PyUnicode_GET_LENGTH(v.ptr()) > 80
                                    ? py::reinterpret_borrow<py::object>(v)[py::slice(0, 80, 1)]
                                    : py::reinterpret_borrow<py::object>(v));
    return vm::cut_text(r, 100);
}

std::string node_text(const std::string& module, const std::string& cls, const std::string& loader) {
    return module + "." + cls + " (" + loader + ", module '" + module + "', class '" + cls + "')";
}


}  // namespace model_files
