"""Certified numbers shown in a few digits, rounded in the direction that keeps them certified.

An epsilon or delta bound may only be shown larger than it is, a calibrated noise
multiplier larger (more noise is never less private), a calibrated sampling rate
or number of steps smaller. Rounding to nearest would break the bound half the
time, so the decimal digits are cut from the exact binary value toward the safe
side. Inputs the user gave are shown exactly instead (``repr``), since they are
not bounds but facts of the run.
"""

from __future__ import annotations

import decimal
import math
from typing import Literal

DIGITS = 6

Direction = Literal["up", "down"]

_ROUNDING = {"up": decimal.ROUND_CEILING, "down": decimal.ROUND_FLOOR}


def shown(value: float, toward: Direction, digits: int = DIGITS) -> str:
    """``value`` in at most ``digits`` significant digits, rounded ``toward`` "up" or "down".

    The text reads back as ``value`` itself when some ``digits``-digit decimal
    does, and otherwise as a float on the stated side of it. Infinities and NaN
    are shown as "inf", "-inf" and "nan".

    Examples:
        >>> shown(1.5154423569, "up"), shown(0.018605795701533607, "down")
        ('1.51545', '0.0186057')
        >>> shown(1e-05, "up"), shown(2.0, "down"), shown(0.1, "up")
        ('1e-05', '2', '0.1')
    """
    if not math.isfinite(value):
        return repr(value)
    if value == 0:  # -0.0 too: a bound of zero has no sign
        return "0"
    exact = decimal.Decimal(value)
    nearest = decimal.Context(prec=digits, rounding=decimal.ROUND_HALF_EVEN).plus(exact)
    if float(nearest) == value:
        return _plain(nearest)
    # plus() rounds the exact binary value once, in the context's direction.
    return _plain(decimal.Context(prec=digits, rounding=_ROUNDING[toward]).plus(exact))


def exact(value: float) -> str:
    """A number the user gave, in the shortest text that reads back as it ("3", "0.01", "1e-05").

    Examples:
        >>> exact(3.0), exact(0.01), exact(1e-05), exact(1e-300)
        ('3', '0.01', '1e-05', '1e-300')
    """
    return repr(float(value)).removesuffix(".0")


def _plain(number: decimal.Decimal) -> str:
    """As ``format(x, "g")`` shows a float: positional from 1e-4 up to 10**DIGITS, scientific beyond."""
    number = number.normalize()
    if number.is_zero():
        return "0"
    exponent = number.adjusted()
    if -4 <= exponent < DIGITS:
        return format(number, "f")
    mantissa, _, power = format(number, "e").partition("e")
    return f"{mantissa}e{int(power):+03d}"
