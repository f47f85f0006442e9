"""Velmora: credit-risk scorecard toolkit."""
from importlib.metadata import PackageNotFoundError, version

try:
    # The installed distribution's version: pyproject.toml's, the one place it is set.
    __version__ = version("Velmora")
except PackageNotFoundError:  # the sources on the path without an installed build
    __version__ = "0+unknown"

del PackageNotFoundError, version
