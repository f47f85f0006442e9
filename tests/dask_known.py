"""The kinds whose dask road still differs from the pandas road (tests/test_input_kinds.py's dask table):
(call, role, road[, pandas line]) -> the kinds.  Each is a fault to mend; generated from a run of the table
and kept strict (a mended kind fails there until it leaves this list)."""
KNOWN_DASK = {('proc_means_by_grp', 'feature', 'from_pandas'): ['datetime64'],
 ('proc_means_by_grp', 'feature', 'parquet'): ['datetime64']}
