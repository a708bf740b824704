"""The guard of the package's optional parts: a missing extra names what to install."""

from __future__ import annotations

from collections.abc import Iterator
from contextlib import contextmanager


@contextmanager
def needs_extra(feature: str, extra: str) -> Iterator[None]:
    """Imports within it that fail say which extra ``feature`` needs.

    Args:
        feature: What needs the imports, as the message names it ("kesto.opacus").
        extra: The extra of ``kesto_accounting`` that installs them ("opacus").

    Raises:
        ModuleNotFoundError: "<feature> needs <package>: pip install 'kesto_accounting[<extra>]'".

    Examples:
        >>> with needs_extra("kesto.example", "example"):
        ...     import no_such_package_here
        Traceback (most recent call last):
        ...
        ModuleNotFoundError: kesto.example needs no_such_package_here: pip install 'kesto_accounting[example]'
    """
    try:
        yield
    except ModuleNotFoundError as missing:
        package = str(missing.name).split(".")[0]
        raise ModuleNotFoundError(
            f"{feature} needs {package}: pip install 'kesto_accounting[{extra}]'", name=package
        ) from missing
