// XGBoost boosters' serialised models, read from the archive and checked
// before skops builds anything (and so before XGBoost's reader sees them),
// and the thread the libraries' own checks run on.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <system_error>

#include "Core/model_files/model_files.hpp"
#include "Core/model_files/lightgbm.hpp"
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
        if (PyBytes_Check(b.ptr())) {
            inputs_.emplace_back(PyBytes_AS_STRING(b.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr())));
        } else if (PyMemoryView_Check(b.ptr()) && PyBytes_Check(PyMemoryView_GET_BUFFER(b.ptr())->obj) &&
                   PyBuffer_IsContiguous(PyMemoryView_GET_BUFFER(b.ptr()), 'C')) {
            // A slice of an immutable bytes object, which the view holds.
            const Py_buffer* view = PyMemoryView_GET_BUFFER(b.ptr());
            inputs_.emplace_back(static_cast<const char*>(view->buf), static_cast<std::size_t>(view->len));
        } else {
            throw py::type_error("a member read as " + vm::py_repr(py::type::of(b)));
        }
    }
    launch(fault);
}

void LibraryCheck::start_inline_texts(py::bytes raw) {
    bytes_ = py::list();
    bytes_.append(raw);
    inputs_.emplace_back(PyBytes_AS_STRING(raw.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(raw.ptr())));
    inline_ = true;
    launch(lightgbm_text_fault);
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
        if (inline_) {
            texts_ = inline_lightgbm_texts(inputs_[0]);
            inputs_.assign(texts_.begin(), texts_.end());
        }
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
    if (inline_ && bytes_) bytes_ = py::list();          // the schema's bytes, no longer read
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    return found_;
}

namespace {

// One level of JSON string escapes undone: `s` from just past an opening
// quote; the decoded characters appended to `out` up to the closing quote,
// whose index is returned (npos for what json.dumps of an ASCII text does
// not write there).  `inner`: the escapes of the model text itself (\n and
// \t); otherwise only the \" and \\ an outer encoding adds.
std::size_t unescape(std::string_view s, std::string& out, bool inner) {
    const char* const begin = s.data();
    const char* const end = begin + s.size();
    const char* p = begin;
    while (true) {
        const auto* slash = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)));
        const char* const stop = slash ? slash : end;
        if (const void* quote = std::memchr(p, '"', static_cast<std::size_t>(stop - p))) {
            const auto* q = static_cast<const char*>(quote);
            out.append(p, static_cast<std::size_t>(q - p));
            return static_cast<std::size_t>(q - begin);
        }
        if (!slash || slash + 1 == end) return std::string_view::npos;
        out.append(p, static_cast<std::size_t>(slash - p));
        const char e = slash[1];
        if (e == '"' || e == '\\') {
            out += e;
        } else if (inner && e == 'n') {
            out += '\n';
        } else if (inner && e == 't') {
            out += '\t';
        } else {
            return std::string_view::npos;                 // anything rarer: read by the scan alone
        }
        p = slash + 2;
    }
}

}  // namespace

std::vector<std::string> inline_lightgbm_texts(std::string_view raw) {
    // A LightGBM model text as skops writes a str in schema.json: a JsonNode
    // whose content is the text's JSON, itself a JSON string.
    static constexpr std::string_view kStart = "\"\\\"tree\\\\nversion=v4\\\\n";
    constexpr std::size_t kMost = 32u << 20;
    std::vector<std::string> texts;
    std::size_t at = 0;
    std::string outer;
    // Looked for as a whole: its first byte, a quote, is on every line of schema.json.
    const std::boyer_moore_horspool_searcher find(kStart.begin(), kStart.end());
    while (true) {
        const auto hit = std::search(raw.begin() + static_cast<std::ptrdiff_t>(at), raw.end(), find);
        if (hit == raw.end()) break;
        at = static_cast<std::size_t>(hit - raw.begin());
        outer.clear();
        const std::size_t end = unescape(raw.substr(at + 1, std::min(raw.size() - at - 1, 2 * kMost)), outer, false);
        if (end == std::string_view::npos || outer.size() < 2 || outer.front() != '"' || outer.back() != '"')
            return {};
        std::string text;
        text.reserve(outer.size());
        const std::string_view inner(outer.data() + 1, outer.size() - 1);
        if (unescape(inner, text, true) != inner.size() - 1) return {};
        texts.push_back(std::move(text));
        at += 1 + end;
    }
    return texts;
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

unsigned little_endian(const unsigned char* p, int n) {
    unsigned v = 0;
    for (int k = n - 1; k >= 0; --k) v = v << 8 | p[k];
    return v;
}

// The bytes zipfile would read for the member `info` of `data` when it is
// stored (not compressed, not encrypted) and its local header is plain: a
// view of them, without the copy and the CRC that reading takes (the rebuild
// reads the member again, and checks its CRC then).  None otherwise, and the
// member is read as usual.
py::object stored_view(const py::bytes& data, const py::handle& info) {
    if (py::cast<long long>(info.attr("compress_type")) != 0 || (py::cast<long long>(info.attr("flag_bits")) & 0x61) != 0)
        return py::none();
    const long long size = py::cast<long long>(info.attr("compress_size"));
    const long long offset = py::cast<long long>(info.attr("header_offset"));
    const long long total = static_cast<long long>(PyBytes_GET_SIZE(data.ptr()));
    if (size != py::cast<long long>(info.attr("file_size")) || offset < 0 || total - offset < 30) return py::none();
    const auto* p = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(data.ptr())) + offset;
    if (little_endian(p, 4) != 0x04034b50) return py::none();
    const long long name_len = little_endian(p + 26, 2), extra_len = little_endian(p + 28, 2);
    const long long start = offset + 30 + name_len + extra_len;
    if (start > total || size > total - start) return py::none();
    // The local header's name must be the directory's, as zipfile requires:
    // compared as UTF-8 bytes, taken only where that is what zipfile compares.
    const py::object name = info.attr("orig_filename");
    Py_ssize_t n = 0;
    const char* utf8 = PyUnicode_Check(name.ptr()) ? PyUnicode_AsUTF8AndSize(name.ptr(), &n) : nullptr;
    if (!utf8) {
        PyErr_Clear();
        return py::none();
    }
    const bool ascii = std::all_of(utf8, utf8 + n, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!(ascii || (little_endian(p + 6, 2) & 0x800)) || n != name_len || std::memcmp(p + 30, utf8, static_cast<std::size_t>(n)) != 0)
        return py::none();
    py::object view = py::reinterpret_steal<py::object>(PyMemoryView_FromObject(data.ptr()));
    if (!view) throw py::error_already_set();
    return view[py::slice(start, start + size, 1)];
}

}  // namespace

void start_booster_checks(const py::bytes& data, const py::object& zf, const py::object& names,
                          const SchemaScan& scan, LibraryCheck& check) {
    py::list read;
    for (py::handle name : booster_members(names, scan)) {
        try {
            py::object view = stored_view(data, zf.attr("getinfo")(name));
            read.append(view.is_none() ? read_member(zf, name) : view);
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
