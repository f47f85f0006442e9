// The declared kind of every public parameter, and the one check of it.
//
// Each public function and method of the modules has its parameters listed
// with a kind in one table (arg_kinds_table.cpp).  The binding layer looks a
// function's row up when the function is made and, on every call, checks each
// argument against its kind after binding and before the function's body
// runs: nothing is read, computed or written for a refused call.  A value a
// kind accepts in another spelling reaches the body as the plain value
// (np.int64(5) as 5, pathlib.Path("a.csv") or b"a.csv" as "a.csv"), so the
// call works exactly as with the plain value.
//
// Kinds (a kind is written "kind" or "kind/option/option"):
//   count       an integral number (operator.index: int, numpy integers),
//               never a bool or a float, at least 1; options: none (None
//               passes), zero (0 passes), edges (a sequence of bin edges
//               passes unchanged), max=N (an upper bound, where a larger
//               count would run or allocate without end: rounds, iterations).
//               Refused: ValueError "<name> must be a positive integer, got
//               <repr>" / "<name> must be at most N, got <repr>".
//   number      a positive real number (not a bool); options: none, zero.
//   prob        a real number from 0 to 1 (not a bool); options: none, open
//               (a share of rows to split off: from 1e-09 to 1 - 1e-09),
//               odds (a rate a sampler turns into odds: 0 and 1, which the
//               samplers read in their own way, or from 1e-09 to 1 - 1e-09,
//               so that the odds stay finite).  Refused: ValueError "<name>
//               must be a number from 0 to 1, got <repr>" / "... from 1e-09
//               to 1 - 1e-09 (0 and 1 excluded) ..." / "<name> must be 0, 1
//               or a number from 1e-09 to 1 - 1e-09, got <repr>".
//   seed        a random seed: an integral number (as count) from 0 to
//               2**32 - 1, what numpy, pandas and scikit-learn take;
//               options: none, max=N.  A real number that is not an
//               integer (1.5, 5.0) and a bool are refused as any value out
//               of range: ValueError "<name> must be an integer from 0 to
//               4294967295 (a random seed), got <repr>".
//   path_in     a file read: str, bytes or os.PathLike (TypeError otherwise);
//               options: none, frame (the function also takes the file's
//               content: what is not a path passes unchanged, for the
//               function to read or refuse).  A path reaches the body as str.
//   path_out    a file written: as path_in, and its folder exists and is
//               writable, it is not a folder, and its name fits the file
//               system's limit; options: none, mkdir (the call makes missing
//               folders above it).
//   folder      a folder files are written into: str, bytes or os.PathLike;
//               an existing one must be a folder; options: none, empty (""
//               passes: no files), mkdir (the call makes it when missing).
//   column      a column name: any hashable label pandas allows (str, "" too,
//               int, numpy scalars, ...), and None (no column, as the
//               function reads it).  Refused: a tuple (pandas reads it as
//               several labels): TypeError "<name>: the column name ('a',
//               'b') is a tuple, ..."; a name that labels more than one
//               column of a frame the call reads: ValueError "<name>: column
//               'x' selects 2 columns of <frame>; ...".  The frames are the
//               function's frame parameters, or those the options of=P name
//               (a parameter, "self", or "self.attr" for a frame the object
//               holds; of=P/of=Q for several).  A name is handed on as it is:
//               it becomes text only through py_str, and a file name only
//               through the fs_guard helpers.
//               Option text: the call takes str names only (the libraries
//               it hands the names to require them): any other label is a
//               TypeError "<name>: the column name 0 is not a str, ...".
//               Option dups: a name may select several columns (names of
//               columns the call leaves out, all of them).
//   columns     a list of column names: each element as a column.  One
//               label (a str, np.str_, an int) reaches the body as a list of
//               that one name; an iterator is read once and the body gets
//               the list; a pandas Index or Series, a 1-d array or a list
//               holding numpy names reaches it as a new list of plain names.
//               A tuple, set, dict or other container is refused: TypeError
//               "<name> must be a list of column names (or one name), got
//               set ...".  A tuple of names passes as a list: a column
//               name is never a tuple (the column kind refuses one), so a
//               tuple here can only mean several names.  Option: list (the
//               parameter is declared exactly a list: anything else, one
//               name included, is the TypeError "Argument '<name>' has
//               incorrect type (expected list, got <type>)").
//   frame       a data frame (a DataFrame, a dask frame): a Series, a dict
//               or a numpy array is refused: TypeError "<name> must be a
//               pandas DataFrame, got Series (use .to_frame())".  Options:
//               any (array-likes pass: model features, Series), own (the
//               function refuses what is no frame in its own words).
//               Its shape is checked once every argument has passed its own
//               kind (so a column name's own refusal comes first).  Option
//               unique: the call reads every column of the frame (a model's
//               features, a VIF, a split), so a frame whose columns share a
//               name is refused (ValueError "<call>: column 'x' selects 2
//               columns of <name> (the frame has a duplicated column name);
//               give each column its own name"); the other calls
//               read the columns their column parameters name, which the
//               column kind checks.  Option dups: the call takes such a
//               frame as it is (a frame class of our own, as pandas does).  Option rows=N: the call needs N rows (a
//               model fit, a sample split): a pandas frame with fewer is
//               refused (ValueError "<call>: <name> has no rows; it needs at
//               least 1").  A dask frame's rows are not counted here (that
//               would read it).  Option dask: the call has a dask road for
//               this frame (a declaration the kinds table walks: each kind
//               of the call's columns on dask gives the pandas result).
//   scores      the values a call ranks by (y_score: a Series, an Index, an
//               array, a list): read by score_values (boundary.hpp): float16 and
//               numbers held as objects reach the body as float64, text,
//               dates, durations and complex numbers are refused (TypeError
//               "<name> must be numeric, got dtype datetime64[ns]"); a dask
//               collection passes as it is.
//   flag, free: declared, checked by the function.
// Option role=R (column, columns, scores, free): what the column a parameter
// names or holds is to the call: target (a 0/1 target), score (numbers it
// ranks by), feature (a variable it bins or models), group (labels it splits
// by), weight (row weights), value (numbers it sums or compares), key (a
// column it only moves, keeps or looks up: any kind).  The tests walk every
// parameter with a role with every kind of column users hold.  A free
// parameter with a role takes the values themselves (y_true, y, y_group):
// they reach the body through column_values (boundary.hpp), so a masked
// array's masked entries are missing values, and a MultiIndex or an array of
// two dimensions is refused by name, before the body runs.
// Option holds=KEY:ROLE,... (free): a mapping of data sets, each a mapping
// whose KEY entries hold the values of a column of ROLE (evaluate_performance's
// datasets: {"dev": {"y_true": ..., "y_score": ...}}); the tests walk them as
// role parameters, built from the frame's columns.  With the option dask the
// data sets' values may be dask Series, a road the tests walk too.
// Every count has an upper bound: max=N, or 2**31 - 1.  A number or
// probability reaches the body as a Python float, a count as a Python int,
// bin edges as a list of numbers (ints and floats), a path as the exact str the body opens
// (checked by file type: an input a regular file, an output a regular file
// or nothing; a FIFO, device, socket or a link to nothing is refused).
#pragma once
#include "common/vm.hpp"

#include <unordered_map>

namespace vm {

enum class ArgKind { Free, Count, Number, Prob, Seed, PathIn, PathOut, Folder, Column, Columns, Frame, Flag, Scores };

struct ArgRule {
    ArgKind kind = ArgKind::Free;
    std::string text;          // as written in the table
    bool none_ok = false;
    bool zero_ok = false;
    bool edges_ok = false;
    bool empty_ok = false;
    bool mkdir = false;
    bool frame_ok = false;
    bool text_only = false;    // column kinds: str names only
    bool dups_ok = false;      // column kinds: a name may select several columns (the call drops them all)
    bool list_only = false;    // columns: declared exactly a list (anything else: the declared-type TypeError)
    bool open = false;         // prob: 0 and 1 excluded (from 1e-09 to 1 - 1e-09)
    bool odds = false;         // prob: 0, 1, or as open
    bool any_frame = false;    // frame: array-likes pass too (model features, Series)
    bool own_frame = false;    // frame: the function refuses what is no frame in its own words
    long long min_rows = 0;    // frame: the rows the call needs (rows=N)
    std::string rows_of;       // frame, free: as many rows as the parameter named (len=<parameter>)
    bool binary = false;       // free/role=target: a model's 0/1 target, no value missing (binary)
    bool unique_names = false; // frame: its column names must be unique (the call reads every column)
    bool dask_road = false;    // frame, free with holds: the call takes dask data too (the kinds table walks it)
    long long max = -1;        // none
    std::vector<std::string> of;  // column kinds: the frames the names belong to
    std::string role;          // column, columns, scores, free: what the column is to the call (role=target ...)
    std::string holds;         // free: data sets holding values of roles (holds=y_true:target,y_score:score)
    std::vector<std::string> held_keys;  // free: the KEYs of holds=, in order
};

// A frame a column name is checked against: its label as the table writes
// it ("data", "self.data") and the value (anything without pandas columns
// is passed over).
using NamedFrame = std::pair<std::string, py::object>;

// The check of the column kinds (they need the call's frames): raises the
// kind's named error, or returns the value the body receives (a name as a
// plain str; a list of names as a new list, read once).
py::object check_column_arg(const ArgRule& rule, py::handle value, const std::string& name,
                      const std::vector<NamedFrame>& frames);

// The rule written `text` ("count/none"); std::logic_error on a kind the
// table does not know.
ArgRule parse_arg_rule(const std::string& text);

// The value the function's body receives for argument `name`, or the
// rule's named error.
py::object check_arg(const ArgRule& rule, py::handle value, const std::string& name);

// The shape of a frame argument (its column names unique, its rows as
// many as the rule needs), checked after every argument's own check; `call`
// names the call in the refusal.  Anything that is no frame passes.
void check_frame_shape(const ArgRule& rule, py::handle value, const std::string& name, const std::string& call);

// A dask collection (a DataFrame, Series, Array ...), told by its class's
// module without importing dask.
bool from_dask(py::handle v);

// A value given beside the frame or values it describes row by row (a
// model's target beside its features): ValueError "<call>: y has 240 rows
// and x has 1; give y one value per row of x" where both are in memory and
// their lengths differ.  Anything whose length is not known without
// computing it (a dask collection, a scalar) is passed over.
void check_same_rows(py::handle value, const std::string& name, py::handle other, const std::string& other_name,
                     const std::string& call);

// The table's row of a function (module "Velmora.Core.Cut_Engine",
// qualname "Binning.__init__"): parameter name -> rule.  nullptr when the
// table has no row for it.
const std::unordered_map<std::string, ArgRule>* arg_rules(const std::string& module, const std::string& qualname);

// The whole table as {(module, qualname): {parameter: kind text}}.
py::dict arg_kind_table();

// A file name made from a data value must fit the file system: ValueError
// "<what>: the file name for <stem> is N bytes long, over the file system's
// limit of L" for the first of `stems` whose file_in_dir(directory, stem,
// suffix) name is too long.  Chart writers call it for all their charts
// before drawing the first.
void check_file_names(py::handle directory, py::handle stems, const char* suffix, const char* what);

// The longest file name (bytes) the file system under `directory` takes.
long name_max(py::handle directory);

}  // namespace vm
