"""Inputs a hostile or careless caller might pass: every failure is an ordinary
exception with a message, never a crash, a panic, a wrong answer or an empty error."""

import math
import os
import subprocess
import sys

import pytest

import kesto_accounting as dp

COARSE = dp.DiscretizationConfig(1e-2)


def run_isolated(code):
    """Runs `code` in a child process, so that a crash fails the test instead of the suite."""
    result = subprocess.run([sys.executable, "-c", code], env=os.environ, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, f"exit {result.returncode}: {result.stderr[-2000:]}"
    return result.stdout


# ---------------------------------------------------------------- list conversion


@pytest.mark.parametrize(
    "mutation",
    [
        "L.clear()",  # the item array is freed
        "L[:] = [3.0]",  # ... and replaced by a shorter one
        "L.extend([5.0] * 100000)",  # ... or reallocated larger
        "L.sort(key=id)",
    ],
)
def test_an_item_that_changes_its_list_during_conversion_is_harmless(mutation):
    # The values converted are those of the list when the call began.
    out = run_isolated(
        f"""
import kesto_accounting as dp
L = []
class E:
    def __float__(self):
        {mutation}
        return 1.0
L += [E()] + [2.0] * 1000
print(dp.single_participation_sensitivity(L) == dp.single_participation_sensitivity([1.0] + [2.0] * 1000))
"""
    )
    assert out.split() == ["True"]


def test_an_item_that_empties_its_list_among_strings_raises_type_error():
    out = run_isolated(
        """
import kesto_accounting as dp
L = []
E = type('E', (), {'__float__': lambda s: (L.clear(), 1.0)[1]})
L += [E()] + [str(i) for i in range(1000)]
try:
    dp.single_participation_sensitivity(L)
except TypeError as e:
    print(e.__notes__)
"""
    )
    assert out.strip() == "[\"while processing 'column_norms'\"]"


class Exploding:
    """A sequence whose items fail to be read."""

    def __len__(self):
        return 3

    def __getitem__(self, i):
        if i >= 3:
            raise IndexError(i)
        raise RuntimeError("cannot read item")


@pytest.mark.parametrize(
    "value, error, text",
    [
        (b"ab", TypeError, "a 'bytes' object cannot be converted to a list of floats"),
        (bytearray(b"ab"), TypeError, "a 'bytearray' object cannot be converted to a list of floats"),
        ("ab", TypeError, "a str cannot be converted to a list of floats"),
        (Exploding(), RuntimeError, "cannot read item"),
        ([1.0, "x"], TypeError, "must be real number, not str"),
        (5, TypeError, "'int' object is not a sequence of floats"),
    ],
)
def test_list_arguments_that_are_not_lists_of_floats(value, error, text):
    with pytest.raises(error, match=text) as caught:
        dp.single_participation_sensitivity(value)
    assert caught.value.__notes__ == ["while processing 'column_norms'"]


@pytest.mark.parametrize("sequence", [(1.0, 2.0), range(1, 3), memoryview(b"\x01\x02").cast("B")], ids=str)
def test_other_sequences_of_numbers_still_convert(sequence):
    assert dp.single_participation_sensitivity(sequence) == dp.single_participation_sensitivity([1.0, 2.0])


# ---------------------------------------------------------------- queries


@pytest.mark.parametrize(
    "method, parameter", [("epsilon_at", "delta"), ("delta_at", "epsilon"), ("beta_at", "alpha")]
)
def test_nan_queries_are_refused_like_risk_at(method, parameter):
    pld = dp.gaussian_pld(1.0, COARSE)
    with pytest.raises(ValueError, match=f"^Invalid parameter: {parameter} must not be NaN$"):
        getattr(pld, method)(math.nan)
    with pytest.raises(ValueError, match="^Invalid parameter: prior must be in"):
        pld.risk_at(math.nan)


def test_out_of_range_queries_still_answer():
    pld = dp.gaussian_pld(1.0, COARSE)
    assert pld.delta_at(-1.0) >= pld.delta_at(0.0)
    for value in (-0.5, 1.5, math.inf, -math.inf):
        assert 0.0 <= pld.beta_at(value) <= 1.0
        assert 0.0 <= pld.delta_at(value) <= 1.0
        assert pld.epsilon_at(value) >= 0.0


# ---------------------------------------------------------------- configuration


@pytest.mark.parametrize(
    "fields, message",
    [
        ({"discretization": math.inf}, "Invalid parameter: Discretization must be finite, got inf"),
        ({"discretization": -math.inf}, "Invalid parameter: Discretization must be positive, got -inf"),
        ({"discretization": math.nan}, "Invalid parameter: Discretization must be positive, got NaN"),
    ],
)
def test_non_finite_discretization_is_refused(fields, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        dp.DiscretizationConfig(**fields)


def test_extreme_but_valid_configs_give_sound_plds():
    # A subnormal step coarsens like any other; a huge one rounds every loss up to one step.
    normal = dp.gaussian_pld(1.0, dp.DiscretizationConfig(1e-4)).epsilon_at(1e-5)
    for step in (5e-324, 1e-320, 1e-300):
        epsilon = dp.gaussian_pld(1.0, dp.DiscretizationConfig(step)).epsilon_at(1e-5)
        assert normal - 1e-3 <= epsilon <= normal + 1e-3, step
    assert dp.gaussian_pld(1.0, dp.DiscretizationConfig(1e300)).epsilon_at(1e-5) >= normal
    pld = dp.truncated_poisson_gaussian_pld(1.0, 0.05, 40, 1000, dp.DiscretizationConfig(1e300))
    assert pld.epsilon_at(1e-5) >= 0.0


@pytest.mark.parametrize("budget", [3.0, 1.0, math.inf])
@pytest.mark.parametrize("count", [2, 10])
def test_oversized_truncation_budget_keeps_infinity_mass_at_most_one(budget, count):
    pld = dp.gaussian_pld(1.0, dp.DiscretizationConfig(1e-2, tail_mass_truncation=budget)).self_compose(count)
    assert 0.0 <= pld.infinity_mass <= 1.0
    assert 0.0 <= pld.delta_at(0.5) <= 1.0


# ---------------------------------------------------------------- memory


def test_a_grid_that_cannot_exist_is_refused_with_its_size():
    config = dp.DiscretizationConfig(1e-12, max_grid_size=2**64 - 1)
    with pytest.raises(MemoryError, match=r"^not enough memory for a loss grid of \d+ points, \d+ bytes$"):
        dp.gaussian_pld(1.0, config)


@pytest.mark.parametrize(
    "call, estimate",
    [
        (
            lambda: dp.parallel_poisson_gaussian_pld(1.0, 0.00128, 10**6, COARSE),
            r"parallel_poisson_gaussian_pld would run about \d+ weighted operations",
        ),
        (
            lambda: dp.parallel_poisson_gaussian_pld(1.0, 0.3385, 1000, COARSE),
            r"parallel_poisson_gaussian_pld would run about \d+ weighted operations",
        ),
        (
            lambda: dp.truncated_poisson_gaussian_pld(
                1.0, 0.05, 40, 1000, dp.DiscretizationConfig(1e-9, max_grid_size=2**40)
            ),
            r"truncated_poisson_gaussian_pld would run about \d+ weighted operations",
        ),
    ],
    ids=["many_microbatches", "wide_mixture", "fine_truncated_grid"],
)
def test_calls_that_would_run_for_minutes_are_refused_with_the_estimate(call, estimate):
    limit = r" \(about \d+ s on one core\), above the limit of 120000000000 for one call; reduce "
    with pytest.raises(ValueError, match=f"^Invalid parameter: {estimate}{limit}"):
        call()

