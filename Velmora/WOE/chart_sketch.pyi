"""Type stubs of Velmora.WOE.chart_sketch (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike
import matplotlib.font_manager

zhfont: matplotlib.font_manager.FontProperties
palette: dict[str, Any]
def extract_group_value(woe_grp_df: Any, value_name: str = 'lift') -> Any: ...
def cre_psi_table(woe_grp_df: Any, exp_values: Any, value_name: str = 'p') -> Any: ...
def plot_woe(woe_df: Any, var_rename: Any = None, to_show: bool = True, save_dir: Any = None) -> Any: ...
def plot_woe_group(woe_grp_df: Any, var_rename: Any = None, to_show: bool = True, save_dir: Any = None) -> Any: ...
