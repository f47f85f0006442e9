// The per-bin WOE table of one binned variable.
#include "WOE/Bar_Painter/bar_painter.hpp"

namespace bar_painter {

using namespace pybind11::literals;

// Builds one row per bin for a single binned variable and returns it with a dict from range label
// to WOE. Per-row series are grouped on the bin number and label, the aggregates become one table,
// and shares, LIFT, WOE and IV are then added column by column, each from columns already there.
// The frame passed in is only read.
py::tuple woe_table_pair(const py::object& binning_res, const py::object& var, const py::object& dep) {
    py::object pd = vm::pd();
    std::string var_text = vm::py_str(var);
    py::str num_col("_bin_num_" + var_text), range_col("_bin_range_" + var_text);
    py::object num = vm::one_column(binning_res, num_col, "get_woe_table");
    py::object range = vm::one_column(binning_res, range_col, "get_woe_table");
    py::object values = vm::one_column(binning_res, var, "get_woe_table");
    py::object target = vm::one_column(binning_res, dep, "get_woe_table");

    // Shares of 1 and of 0 among the non-missing targets, as means of
    // indicators that are missing where the target is.
    py::object known = target.attr("notna")();
    // eq turns a missing target into false, that is 0.0; where(known) makes it missing again so
    // that mean skips it. Targets 1, 0, 0 and missing give AVG_BAD 1/3, not 1/4.
    py::object is_bad = target.attr("eq")(1).attr("astype")("float64").attr("where")(known);
    py::object is_good = target.attr("eq")(0).attr("astype")("float64").attr("where")(known);

    py::list keys;
    keys.append(num);
    keys.append(range);
    // dropna=False keeps rows with a missing bin key as a bin of their own. The same keys serve
    // each aggregate, so the results share one index and line up by bin in the DataFrame.
    auto by_bin = [&](const py::object& s) { return s.attr("groupby")(keys, "dropna"_a = false); };
    py::object g_values = by_bin(values);
    py::dict cols;
    cols["MIN"] = g_values.attr("min")();
    cols["MAX"] = g_values.attr("max")();
    // Counts bin numbers, not values, so a row in a numbered bin still counts when its value or
    // target is missing.
    cols["N"] = by_bin(num).attr("count")();
    cols["AVG_SCORE"] = g_values.attr("mean")();
    cols["AVG_BAD"] = by_bin(is_bad).attr("mean")();
    cols["AVG_GOOD"] = by_bin(is_good).attr("mean")();
    // A plain sum equals the number of bads only for a target coded 0 and 1.
    cols["N_BAD"] = by_bin(target).attr("sum")();
    cols["N_GOOD"] = by_bin(target.attr("eq")(0)).attr("sum")();
    py::object table = pd.attr("DataFrame")(cols);

    py::object n_bad = table[py::str("N_BAD")], n_good = table[py::str("N_GOOD")];
    // Share of all bads that fall in the bin: N_BAD of 3 and 1 gives 0.75 and 0.25. With no bad at
    // all, 0/0 leaves the column missing.
    vm::set_item(table, py::str("BAD_PCT_PER_BIN"), n_bad / n_bad.attr("sum")());
    vm::set_item(table, py::str("GOOD_PCT_PER_BIN"), n_good / n_good.attr("sum")());
    py::object avg_bad = table[py::str("AVG_BAD")];
    // The divisor is the unweighted mean over bins, whatever their size: AVG_BAD of 0.1 and 0.3
    // gives LIFT 0.5 and 1.5.
    vm::set_item(table, py::str("LIFT"), avg_bad / avg_bad.attr("mean")());
    py::object calc_woe = self_attr("calc_woe"), calc_iv = self_attr("calc_iv");
    vm::set_item(table, py::str("WOE"),
                 calc_woe("data"_a = table, "bad_pct"_a = "BAD_PCT_PER_BIN", "good_pct"_a = "GOOD_PCT_PER_BIN"));
    vm::set_item(table, py::str("IV"),
                 calc_iv("data"_a = table, "bad_pct"_a = "BAD_PCT_PER_BIN", "good_pct"_a = "GOOD_PCT_PER_BIN"));
    // Turns the two bin keys from index levels into columns; the label lookup below needs
    // range_col as a column.
    table = table.attr("reset_index")("drop"_a = false);

    py::dict mapping;
    py::list labels = table[range_col].attr("tolist")();
    py::list woes = table[py::str("WOE")].attr("tolist")();
    for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(labels)); ++i) mapping[labels[i]] = woes[i];
    return py::make_tuple(table, mapping);
}

}  // namespace bar_painter
