"""Type stubs of Velmora.Sample.Decline_Guess (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike
import abc

class DeclineGuesser(abc.ABC):
    def __init__(self, target_col: str = 'target', score_col: str = 'score') -> None: ...
    @abc.abstractmethod
    def infer(self, df_approved: Any, df_rejected: Any, score_col: Any = None) -> Any: ...


class SimpleAugmentInferrer(DeclineGuesser):
    def __init__(self, target_col: str = 'target', score_col: str = 'score', bad_rate: Any = None) -> None: ...
    def infer(self, df_approved: Any, df_rejected: Any, score_col: Any = None) -> Any: ...


class HardCutoffInferrer(DeclineGuesser):
    def __init__(self, target_col: str = 'target', score_col: str = 'score', cutoff: float = 0.5) -> None: ...
    def infer(self, df_approved: Any, df_rejected: Any, score_col: Any = None) -> Any: ...


class FuzzyAugmentInferrer(DeclineGuesser):
    def __init__(self, target_col: str = 'target', score_col: str = 'score', weight_factor: float = 1.0) -> None: ...
    def infer(self, df_approved: Any, df_rejected: Any, score_col: Any = None) -> Any: ...


class ParcelingInferrer(DeclineGuesser):
    def __init__(self, target_col: str = 'target', score_col: str = 'score', n_parcels: int = 10) -> None: ...
    def infer(self, df_approved: Any, df_rejected: Any, score_col: Any = None) -> Any: ...


class DeclineGuessFactory:
    @classmethod
    def create(cls, method: str = 'parceling', **kwargs: Any) -> DeclineGuesser: ...
    @classmethod
    def available_methods(cls) -> Any: ...
