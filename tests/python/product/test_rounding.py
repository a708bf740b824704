"""Certified numbers are printed rounded toward the safe side."""

import math

import pytest

from kesto.rounding import shown


@pytest.mark.parametrize(
    "value, up, down",
    [
        (1.5154423569340791, "1.51545", "1.51544"),  # nearest would be 1.51544, below the bound
        (0.018605795701533607, "0.0186058", "0.0186057"),  # nearest would be 0.0186058, above the rate
        (0.1, "0.1", "0.1"),  # a short decimal that reads back as the value itself
        (4.62141e-4, "0.000462141", "0.000462141"),
        (5.000009638084066e-16, "5.00001e-16", "5e-16"),
        (123456789.0, "1.23457e+08", "1.23456e+08"),
        (math.inf, "inf", "inf"),
        (-0.0, "0", "0"),  # a bound of zero is printed without a sign
    ],
)
def test_certified_numbers_are_rounded_toward_the_safe_side(value, up, down):
    assert (shown(value, "up"), shown(value, "down")) == (up, down)
    assert float(shown(value, "down")) <= value <= float(shown(value, "up"))
