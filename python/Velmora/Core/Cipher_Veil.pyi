"""Type stubs of Velmora.Core.Cipher_Veil (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike

class TextEncryptor:
    """An obfuscator of text with one key.

    Parameters
    ----------
    key
        str. The key; there is no built-in key, so pass one (with the default None the first `encrypt` fails with TypeError). An empty key is refused.
    suffix
        str, default '_encrypted'. Appended to the names of the columns `encrypt_dataframe` adds.

    Raises
    ------
    ValueError "key must be a non-empty string, got ''" for an empty key.
    """
    def __init__(self, key: str | None = None, suffix: str = '_encrypted') -> None: ...
    def encrypt(self, text: str) -> str:
        """Obfuscate one string.

        Parameters
        ----------
        text
            str. The text.

        Returns
        -------
        str, the obfuscated text.
        """
    def decrypt(self, encrypted_text: str) -> str:
        """Turn an obfuscated string back into its text.

        Parameters
        ----------
        encrypted_text
            str. A string `encrypt` returned with the same key.

        Returns
        -------
        str. With a wrong key the result is not always detected: it may be different text rather than an error.
        """
    def encrypt_dataframe(self, data: pd.DataFrame) -> pd.DataFrame:
        """Obfuscate every column of a frame.

        Parameters
        ----------
        data
            DataFrame. The frame; it is not changed.

        Returns
        -------
        A new DataFrame, same index, each column obfuscated as text and renamed `<name><suffix>`.
        """
    def decrypt_dataframe(self, data: pd.DataFrame) -> pd.DataFrame:
        """Turn the obfuscated columns of a frame back into text.

        Parameters
        ----------
        data
            DataFrame. A frame `encrypt_dataframe` returned; it is not changed.

        Returns
        -------
        A new DataFrame, same index, the columns decrypted and `suffix` taken off their names.
        """
