"""Type stubs of Velmora.WOE.Grade_Dossier (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike

def get_woe_plot_report_new(em: Any, ws: Any, woe_plot_dir: Any, grp_name: Any, varlist: Any, means_rpt: Any = None, var_dict: Any = None) -> Any: ...

class GradeDossier:
    def __init__(self, em: Any, data: Any, valid_varlist: Any, woe_suffix: str = '_woe', proc_means_func: Any = None, missing_rate_ref: Any = None, default_var_dict: Any = None) -> None: ...
    def add_group(self, group_name: Any, woe_plot_dir: Any, sheet_name: Any = None, cell_scale: Any = ..., var_dict: Any = None) -> Any: ...
    def close(self) -> Any: ...
