// Velmora.WOE.Grade_Mapper: WOE tables, WOE transformation, application of
// WOE mapping tables (upper- and lower-case layouts) and monotonicity tests.
// One registration function per area, assembled in module.cpp in the order
// the module binds its names.
#pragma once
#include "common/vm.hpp"

namespace grade_mapper {

inline constexpr const char* kModule = "Velmora.WOE.Grade_Mapper";

// A name of this module's namespace looked up at call time, so that a caller
// who rebinds it (run_binning, calc_woe, is_monotonic ...) is seen.
inline py::object self_attr(const char* name) { return vm::modattr(kModule, name); }

// logging.warning(msg) through the root logger.
void log_warning(const std::string& msg);
// True unless the interpreter runs with assertions switched off (-O).
bool assertions_on();
// The rows of `table` whose column `col` reads, as text, str(name) (a boolean
// mask: no query text is built from names).  Same rows, same order.
py::object rows_named(const py::object& table, const char* col, py::handle name);
// str(v) as C++ text for messages (vm::py_str)
std::string text_of(py::handle v);

// ---- applying an upper-case mapping table to one column ----------------------

struct Mapped {
    py::object woe;        // float64 array, one value per row
    py::object bin_num;    // object array of bin numbers (only when asked for)
    py::object bin_range;  // object array of labels (only when asked for)
    bool copied = false;   // the binning service answered with a copy (empty / all-missing column)
};

// Bin `column` (a Series, the values of `var`) on the stored bins of `var` in
// `table`, map every row to its WOE, run the consistency checks and log the
// unmapped-rows and monotonicity warnings.  `woe_name` is the WOE column's
// name (used by the monotonicity test).
Mapped map_column(const py::object& column, const py::object& var, const py::object& table,
                  const py::object& woe_name, bool want_bins);

// Columns added to a frame with one copy in all: new columns wait in order
// and join the frame once at the end (the joining copy is the copy); a column
// the frame already has is replaced, or dropped, in a copy made on the first
// such change.  A frame given as `owned` is the caller's own new frame and is
// changed directly.
class FrameAssembler {
public:
    explicit FrameAssembler(py::object base, bool owned = false) : base_(std::move(base)), owned_(owned) {}
    py::object get(const py::object& name) const;
    void set(const py::object& name, const py::object& values);
    void drop(const py::object& name);
    bool has(const py::object& name) const;
    py::object finish();
    const py::object& base() const { return base_; }

private:
    void own();
    py::object base_;
    bool owned_;
    py::dict pending_;
};

// A Series of `values` on `index`.
py::object series_on(const py::object& values, const py::object& index);

// The column a variable's WOE is written to: the variable's label as text
// followed by `suffix`; with an empty suffix, the variable's own label.
py::object woe_column_name(const py::object& var, const py::object& suffix);

// mapping_woe of a dask frame: the whole columns' checks made on `checked`
// (a frame holding the same columns of `varlist`, such as the frame `data`
// was derived from by adding other columns), the mapping of `data` lazy.
py::object dask_mapping(const py::object& data, const py::object& checked, const py::object& varlist,
                        const py::object& table, const py::object& suffix, const py::object& drop_bin_info);

// Every present target of the dask frame is 0 or 1 (one pass over the
// column): else require_binary_target's ValueError, in `what`'s name.
void require_dask_binary_target(const py::object& data, const py::object& dep, const char* what);

void register_setup(py::module_& m);
void register_monotonic(py::module_& m);       // is_monotonic, check_monotonicity
void register_transformer(py::module_& m);     // WOETransformer
void register_lower_case(py::module_& m);      // convert_single_var_woe, WOEMappingTransformer, woe_transform_trelvo
void register_gains_woe(py::module_& m);       // get_woe_table
void register_plot(py::module_& m);            // plot_monotonicity_check
void register_transform_fns(py::module_& m);   // woe_transform, woe_transformation
void register_mapping(py::module_& m);         // _mapping_woe_single_var, mapping_woe

// Initial bin count and p-value of the chi-square merge: the configured pair
// when chi-square binning is on, else (100, 0.99).
inline std::pair<py::object, py::object> chi2_pair(const py::object& chi2_config) {
    py::object pair = vm::truth(chi2_config) ? chi2_config : py::object(py::make_tuple(100, 0.99));
    return {pair[py::int_(0)], pair[py::int_(1)]};
}

}  // namespace grade_mapper
