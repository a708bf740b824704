"""Lambda-CGD with momentum against an exact oracle, near and at coalescing rates.

The oracle builds the strategy column m_u = sum_v beta^(u-v) lambda^v in exact
rational arithmetic (every double is a rational), the Gram matrix C^T C from it,
and enumerates every min-separated participation pattern; normalized entries are
taken in 40-digit decimals. Doubles cannot blur it: with beta within 1e-10 of
lambda the closed forms lose every digit, while the exact sums do not care.
"""

import decimal
import functools
import itertools
import math
from fractions import Fraction

import numpy as np
import pytest

import kesto_accounting as dp

decimal.getcontext().prec = 40
D = decimal.Decimal


# ---------------------------------------------------------------- oracle


@functools.lru_cache(maxsize=None)
def exact_gram(lam, beta, n):
    """X[i][j] = <column i, column j> of the momentum strategy, as exact fractions."""
    lam, beta = Fraction(lam), Fraction(beta)
    m = [sum(beta ** (u - v) * lam**v for v in range(u + 1)) for u in range(n)]
    column = lambda j: [Fraction(0)] * j + m[: n - j]  # noqa: E731
    columns = [column(j) for j in range(n)]
    return tuple(tuple(sum(a * c for a, c in zip(columns[i], columns[j])) for j in range(n)) for i in range(n))


@functools.lru_cache(maxsize=None)
def normalized_gram(lam, beta, n):
    X = exact_gram(lam, beta, n)
    norms = [D(X[i][i].numerator / D(1) / X[i][i].denominator).sqrt() for i in range(n)]
    return tuple(tuple(D(X[i][j].numerator) / D(X[i][j].denominator) / (norms[i] * norms[j]) for j in range(n))
                 for i in range(n))


def patterns(n, b, k):
    """Every non-empty set of at most k steps below n, pairwise at least b apart."""
    for size in range(1, k + 1):
        for steps in itertools.combinations(range(n), size):
            if all(t - s >= b for s, t in zip(steps, steps[1:])):
                yield steps


def effective_k(n, b, max_participations):
    k = -(-n // b)
    return k if max_participations is None else min(k, max_participations)


def true_sensitivity_squared(lam, beta, n, b, max_participations, normalized):
    X = normalized_gram(lam, beta, n) if normalized else exact_gram(lam, beta, n)
    k = effective_k(n, b, max_participations)
    return max(float(sum(X[i][j] for i in p for j in p)) for p in patterns(n, b, k))


def bnb_gram(lam, beta, n, b, max_participations, normalized):
    X = normalized_gram(lam, beta, n) if normalized else exact_gram(lam, beta, n)
    k = effective_k(n, b, max_participations)
    bins = [[e * b + i for e in range(k) if e * b + i < n] for i in range(b)]
    return [float(sum(X[a][c] for a in bins[i] for c in bins[j])) for i in range(b) for j in range(b)]


def relative_distance(actual, expected):
    return abs(actual - expected) / abs(expected)


# ---------------------------------------------------------------- cases

GAPS = [1e-12, 1e-10, 1.1e-10, 2e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5]
RATES = [(lam, lam + sign * gap) for lam in (0.3, 0.55, 0.9) for gap in GAPS for sign in (1, -1)]
RATES += [(lam, lam) for lam in (0.3, 0.55, 0.9)] + [(0.6, 0.5), (0.9, 0.3), (0.4, 0.95), (0.5, 0.45)]
SHAPES = [(10, 3, None), (9, 2, 2), (8, 4, None), (7, 1, 3), (10, 5, None)]
# Matches "to rounding": the oracle is exact, so this only absorbs the double
# evaluation (a few hundred units in the last place at most).
ROUNDING = 1e-13
# How far above the true maximum the pattern bound may lie where it is not exact.
BOUND_SLACK = 1e-4


@pytest.mark.parametrize("lam, beta", RATES)
@pytest.mark.parametrize("n, b, max_participations", SHAPES)
def test_sensitivities_against_every_pattern(lam, beta, n, b, max_participations):
    truth = true_sensitivity_squared(lam, beta, n, b, max_participations, normalized=False)
    value = dp.lambda_cgd_sensitivity_squared(lam, n, b, max_participations, beta)
    # The earliest pattern is the worst in every checked case, so the bound is exact here.
    assert relative_distance(value, truth) <= ROUNDING, (value, truth)
    truth = true_sensitivity_squared(lam, beta, n, b, max_participations, normalized=True)
    value = dp.lambda_cgd_normalized_sensitivity_squared(lam, n, b, max_participations, beta)
    assert truth * (1 - ROUNDING) <= value <= truth * (1 + BOUND_SLACK), (value, truth)


@pytest.mark.parametrize("lam, beta", RATES)
@pytest.mark.parametrize("n, b, max_participations", [(10, 3, None), (7, 2, 2)])
@pytest.mark.parametrize("normalized", [False, True])
def test_gram_matrix_against_the_definition(lam, beta, n, b, max_participations, normalized):
    expected = bnb_gram(lam, beta, n, b, max_participations, normalized)
    actual = dp.lambda_cgd_gram_matrix(lam, n, b, max_participations, normalized, beta)
    for a, e in zip(actual, expected):
        assert relative_distance(a, e) <= ROUNDING, (actual, expected)


def test_normalized_sensitivity_covers_a_later_pattern():
    # Steps (3, 11) are worse than the earliest pattern (0, 8) after normalization.
    lam, beta, n, b = 0.6, 0.5, 16, 8
    X = normalized_gram(lam, beta, n)
    later = float(sum(X[i][j] for i in (3, 11) for j in (3, 11)))
    earliest = float(sum(X[i][j] for i in (0, 8) for j in (0, 8)))
    assert later > earliest
    value = dp.lambda_cgd_normalized_sensitivity_squared(lam, n, b, None, beta)
    assert later * (1 - ROUNDING) <= value <= later * (1 + BOUND_SLACK)


# ---------------------------------------------------------------- continuity in the momentum

CONTINUITY_GAPS = [1e-12, 1e-10, 1e-9, 1e-8, 1e-7]
# The functions are smooth in beta: for these sizes their relative slope is below
# 20 (measured), so beta = lambda + g may move them by at most 100 g, plus rounding.
SLOPE = 100.0


def continuity_tolerance(gap):
    return SLOPE * gap + ROUNDING


@pytest.mark.parametrize(
    "function, lam, args",
    [
        (dp.lambda_cgd_sensitivity_squared, 0.5, (10, 3, None)),
        (dp.lambda_cgd_sensitivity_squared, 0.9, (100, 10, None)),
        (dp.lambda_cgd_sensitivity_squared, 0.3, (50, 1, 5)),
        (dp.lambda_cgd_normalized_sensitivity_squared, 0.55, (10, 3, None)),
        (dp.lambda_cgd_normalized_sensitivity_squared, 0.9, (60, 7, None)),
    ],
)
def test_sensitivities_are_continuous_at_coalescing_rates(function, lam, args):
    at_lambda = function(lam, *args, lam)
    for gap in CONTINUITY_GAPS:
        for beta in (lam + gap, lam - gap):
            assert relative_distance(function(lam, *args, beta), at_lambda) <= continuity_tolerance(gap), (gap, beta)


@pytest.mark.parametrize("lam, n, b", [(0.55, 4, 2), (0.9, 40, 4)])
@pytest.mark.parametrize("normalized", [False, True])
def test_gram_matrix_is_continuous_at_coalescing_rates(lam, n, b, normalized):
    at_lambda = dp.lambda_cgd_gram_matrix(lam, n, b, None, normalized, lam)
    for gap in CONTINUITY_GAPS:
        for beta in (lam + gap, lam - gap):
            near = dp.lambda_cgd_gram_matrix(lam, n, b, None, normalized, beta)
            assert max(relative_distance(a, e) for a, e in zip(near, at_lambda)) <= continuity_tolerance(gap)


def test_sensitivity_stays_accurate_where_the_rate_gap_cancels():
    # Values that came out negative, NaN or several percent low when the gap cancelled.
    assert math.isclose(dp.lambda_cgd_sensitivity_squared(0.5, 10, 3, None, 0.5 + 2e-10), 15.494171, rel_tol=1e-7)
    assert math.isclose(dp.lambda_cgd_sensitivity_squared(0.9, 100, 10, None, 0.9 + 1e-8), 7966.57, rel_tol=1e-6)
    assert math.isfinite(dp.lambda_cgd_normalized_sensitivity_squared(0.55, 10, 3, None, 0.55 + 1.1e-10))
    gram = dp.lambda_cgd_gram_matrix(0.55, 4, 2, None, False, 0.55 + 1.1e-10)
    assert min(gram) > 0


# ---------------------------------------------------------------- long runs: the pattern bound itself


def cone_bound(X, b, k):
    """sum_p X[pb][pb] + 2 sum_{p<q} max{X[i][j] : i >= pb, j - i >= (q - p) b}, every pair evaluated."""
    n = X.shape[0]
    suffix = np.maximum.accumulate(X[:, ::-1], axis=1)[:, ::-1]  # suffix[i, j] = max_{j' >= j} X[i, j']
    total = sum(X[p * b, p * b] for p in range(k))
    for s in range(1, k):
        rows = np.array([suffix[i, i + s * b] if i + s * b < n else 0.0 for i in range(n)])
        cone = np.maximum.accumulate(rows[::-1])[::-1]
        total += 2 * sum(cone[p * b] for p in range(k - s))
    return total


def float_gram(lam, beta, n, normalized):
    m = np.zeros(n)
    for u in range(n):
        m[u] = beta * (m[u - 1] if u else 0.0) + lam**u
    C = np.zeros((n, n))
    for j in range(n):
        C[j:, j] = m[: n - j]
    if normalized:
        C = C / np.sqrt((C * C).sum(axis=0))
    return C.T @ C


@pytest.mark.parametrize("lam, beta, n, b, max_participations",
                         [(0.6, 0.5, 300, 2, None), (0.8, 0.8, 400, 3, 60), (0.5, 0.55, 250, 1, 40),
                          (0.95, 0.7, 300, 25, None)])
@pytest.mark.parametrize("normalized", [False, True])
def test_long_runs_charge_far_pairs_soundly(lam, beta, n, b, max_participations, normalized):
    # Far pairs are charged an analytic tail bound instead of being evaluated; the
    # result must still cover the bound over every pair, and every pattern tried.
    X = float_gram(lam, beta, n, normalized)
    k = effective_k(n, b, max_participations)
    function = dp.lambda_cgd_normalized_sensitivity_squared if normalized else dp.lambda_cgd_sensitivity_squared
    value = function(lam, n, b, max_participations, beta)
    assert relative_distance(value, cone_bound(X, b, k)) <= 1e-12
    rng = np.random.default_rng(7)
    for shift in range(0, n - (k - 1) * b):
        steps = [shift + p * b for p in range(k)]
        assert value >= X[np.ix_(steps, steps)].sum() * (1 - 1e-12)
    for _ in range(200):
        gaps = b + rng.integers(0, 3, size=k - 1)
        steps = np.concatenate([[rng.integers(0, 3)], gaps]).cumsum()
        steps = steps[steps < n]
        assert value >= X[np.ix_(steps, steps)].sum() * (1 - 1e-12)
