"""The argument checks of the kesto package, each rule defined once.

Every check has two forms: ``*_problem`` gives the reason a value is refused (or
None), for callers that report it in their own way, such as an accountant's
unsupported-event details; ``check_*`` raises it as a ``ValueError``. The
messages read like the core's ("Invalid parameter: ..."), name the argument, and
show a number in at most a few dozen characters however it was written.

The core's limits are read from :mod:`kesto._native`, never restated here.
"""

from __future__ import annotations

import math
import operator
from typing import Any

from . import _native

SMALLEST_NOISE_MULTIPLIER: float = _native.SMALLEST_NOISE_MULTIPLIER
"""The smallest noise multiplier the Gaussian constructors take; less noise is accounted as no privacy."""

MAX_SELF_COMPOSE_COUNT: int = _native.MAX_SELF_COMPOSE_COUNT
"""The largest number of times one PLD can be composed with itself."""

_RATE_OF_ONE = "a rate of 1 is no sampling: use the Gaussian mechanism (kesto.Gaussian(), --sampling gaussian)"

# Arguments longer than this are cut where a message echoes them.
_LONGEST_ECHO = 40


def shown_value(value: Any) -> str:
    """A value as a message echoes it: the shortest float text, "NaN", or a cut repr.

    Examples:
        >>> shown_value(0.01), shown_value(float("nan")), shown_value(2.0), shown_value(10**60)
        ('0.01', 'NaN', '2', '1000000000000000000000000000000000000000... (61 digits)')
    """
    if isinstance(value, bool):
        return repr(value)
    if isinstance(value, int):
        text = str(value)
        digits = len(text.lstrip("-"))
        return text if len(text) <= _LONGEST_ECHO else f"{text[:_LONGEST_ECHO]}... ({digits} digits)"
    if isinstance(value, float):
        return "NaN" if math.isnan(value) else repr(value).removesuffix(".0")
    text = repr(value)
    return text if len(text) <= _LONGEST_ECHO else text[:_LONGEST_ECHO] + "..."


def invalid(name: str, rule: str, value: Any) -> str:
    """The message of a refused argument: "Invalid parameter: <name> <rule>, got <value>"."""
    return f"Invalid parameter: {name} {rule}, got {shown_value(value)}"


def _number(value: Any) -> float | None:
    """``value`` as a float, or None when it is not a real number."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    try:
        return float(value)
    except OverflowError:
        return math.inf if value > 0 else -math.inf


def probability_problem(value: Any, name: str) -> str | None:
    """Why ``value`` is not a probability strictly between 0 and 1 (a delta, say), or None."""
    number = _number(value)
    if number is None or not 0.0 < number < 1.0:
        return invalid(name, "must be in (0, 1)", value)
    return None


def rate_problem(value: Any, name: str = "sampling rate") -> str | None:
    """Why ``value`` is not a sampling rate, or None.

    A sampling rate is in (0, 1): a rate of 0 samples nothing and a rate of 1 is
    the unsampled mechanism, which the message points to.

    Examples:
        >>> rate_problem(0.01) is None
        True
        >>> print(rate_problem(1.0))  # doctest: +ELLIPSIS
        Invalid parameter: sampling rate must be in (0, 1), got 1; a rate of 1 is no sampling: use the Gaussian ...
    """
    problem = probability_problem(value, name)
    if problem is not None and value == 1:
        return f"{problem}; {_RATE_OF_ONE}"
    return problem


def positive_int_problem(value: Any, name: str, largest: int | None = None) -> str | None:
    """Why ``value`` is not a positive integer (at most ``largest`` when given), or None."""
    if isinstance(value, bool) or not isinstance(value, int) or value < 1:
        return invalid(name, "must be a positive integer", value)
    if largest is not None and value > largest:
        return invalid(name, f"must be at most {largest}", value)
    return None


def count_problem(value: Any, name: str = "count") -> str | None:
    """Why ``value`` is not a count of compositions (an integer from 0 to the self-composition limit), or None."""
    try:
        count = operator.index(value)
    except TypeError:
        return invalid(name, "must be an integer", value)
    if isinstance(value, bool) or not 0 <= count <= MAX_SELF_COMPOSE_COUNT:
        return invalid(name, f"must be an integer from 0 to {MAX_SELF_COMPOSE_COUNT}", value)
    return None


def noise_problem(value: Any, name: str = "noise_multiplier") -> str | None:
    """Why ``value`` is not a noise multiplier or scale (a number >= 0, infinity allowed), or None."""
    number = _number(value)
    if number is None or not number >= 0.0:
        return invalid(name, "must be >= 0", value)
    return None


def as_float(value: Any) -> float:
    """A checked number as a float, an integer beyond the floats as an infinity."""
    number = _number(value)
    assert number is not None, value
    return number


def _raised(problem: str | None) -> None:
    if problem is not None:
        raise ValueError(problem)


def check_probability(value: Any, name: str = "delta") -> None:
    """Raises ValueError unless ``value`` is in (0, 1)."""
    _raised(probability_problem(value, name))


def check_rate(value: Any, name: str = "sampling rate") -> None:
    """Raises ValueError unless ``value`` is a sampling rate in (0, 1).

    Examples:
        >>> check_rate(1.5)
        Traceback (most recent call last):
        ...
        ValueError: Invalid parameter: sampling rate must be in (0, 1), got 1.5
    """
    _raised(rate_problem(value, name))


def check_positive_int(value: Any, name: str, largest: int | None = None) -> None:
    """Raises ValueError unless ``value`` is a positive integer (at most ``largest`` when given)."""
    _raised(positive_int_problem(value, name, largest))


def check_count(value: Any, name: str = "count") -> None:
    """Raises ValueError unless ``value`` is a count of compositions (0 to the self-composition limit)."""
    _raised(count_problem(value, name))


def check_noise(value: Any, name: str = "noise_multiplier") -> None:
    """Raises ValueError unless ``value`` is a number >= 0 (infinity allowed)."""
    _raised(noise_problem(value, name))
