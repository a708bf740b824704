"""Combined sensitivity of adaptive clipping."""

import math

import pytest

import kesto_accounting as dp

INF = float("inf")


@pytest.mark.parametrize(
    "z, sigma_b, groups, expected",
    [
        (1.0, 0.5, 1, math.sqrt(2.0)),
        (2.0, 0.25, 3, math.sqrt(3 / (4 * 0.25 * 0.25) + 0.25)),
        (-2.0, -0.25, 3, math.sqrt(3 / (4 * 0.25 * 0.25) + 0.25)),  # signs are squared away
        (0.8, 1.0, 0, 1.25),  # no quantile queries: 1 / |z|
        (0.0, 1.0, 1, INF),
        (1.0, 0.0, 2, INF),
        (1.0, 2.0, 2**32 - 1, math.sqrt((2**32 - 1) / 16 + 1)),
    ],
)
def test_adaclip_sensitivity(z, sigma_b, groups, expected):
    assert dp.adaclip_sensitivity(z, sigma_b, groups) == expected


def test_adaclip_sensitivity_defaults_and_undefined_point():
    assert dp.adaclip_sensitivity(1.0, 0.5) == dp.adaclip_sensitivity(1.0, 0.5, 1)
    assert math.isnan(dp.adaclip_sensitivity(1.0, 0.0, 0))


@pytest.mark.parametrize("groups, error", [(-1, OverflowError), (2**32, OverflowError), (None, TypeError)])
def test_adaclip_num_groups_is_an_unsigned_32_bit_count(groups, error):
    with pytest.raises(error) as info:
        dp.adaclip_sensitivity(1.0, 0.5, groups)
    assert "while processing 'num_groups'" in info.value.__notes__
