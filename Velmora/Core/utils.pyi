"""Type stubs of Velmora.Core.utils (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike

TRUSTED_MODEL_TYPES: tuple[Any, ...]
MODEL_FILE_FIELDS: dict[str, Any]
MAX_MODEL_BYTES: int
MAX_MODEL_SCHEMA_BYTES: int
MAX_MODEL_SCHEMA_VALUES: int
MAX_MODEL_SCHEMA_EXPANDED_VALUES: int
def save_model(model: Any, path: str | bytes | os.PathLike[str]) -> None: ...
def load_model(path: str | bytes | os.PathLike[str]) -> Any: ...
def calc_woe(data: Any, bad_pct: Any, good_pct: Any) -> Any: ...
def calc_iv(data: Any, bad_pct: Any, good_pct: Any) -> Any: ...
def mkdir_if_not_exist(path: str | bytes | os.PathLike[str]) -> Any: ...
def get_feature_names(model: Any) -> list[str]: ...
