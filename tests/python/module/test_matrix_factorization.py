"""Matrix-factorization sensitivities and Gram matrices against brute force.

For small n every strategy matrix C is built explicitly, every admissible
participation pattern is enumerated, and the true sensitivity max ||C u|| is
the oracle: exact functions must match it to rounding, upper bounds must never
fall below it, and Gram matrices must equal the definition computed from C.
"""

import ast
import itertools
import math
import pathlib

import numpy as np
import pytest

import kesto_accounting as dp

RNG = np.random.default_rng(20240611)
INF = float("inf")
NAN = float("nan")


# ---------------------------------------------------------------- oracles


def minsep_patterns(n, min_sep, k):
    """Every non-empty set of steps below n, pairwise min_sep apart, at most k steps."""
    found = []

    def extend(start, chosen):
        if chosen:
            found.append(tuple(chosen))
        if len(chosen) == k:
            return
        for t in range(start, n):
            chosen.append(t)
            extend(t + min_sep, chosen)
            chosen.pop()

    extend(0, [])
    return found


def effective_k(n, min_sep, max_participations):
    k = -(-n // min_sep)
    return k if max_participations is None else min(k, max_participations)


def true_sensitivity_squared(C, min_sep, max_participations=None):
    n = C.shape[1]
    k = effective_k(n, min_sep, max_participations)
    best = 0.0
    for pattern in minsep_patterns(n, min_sep, k):
        v = C[:, list(pattern)].sum(axis=1)
        best = max(best, float(v @ v))
    return best


def fixed_epoch_true_sensitivity(C, epochs):
    n = C.shape[1]
    steps_per_epoch = n // epochs
    best = 0.0
    for offset in range(steps_per_epoch):
        v = C[:, list(range(offset, n, steps_per_epoch))].sum(axis=1)
        best = max(best, float(v @ v))
    return math.sqrt(best)


def toeplitz(column, n):
    """Lower-triangular Toeplitz matrix with the given first column (padded with zeros, cut at n)."""
    col = np.zeros(n)
    m = min(n, len(column))
    col[:m] = column[:m]
    C = np.zeros((n, n))
    for j in range(n):
        C[j:, j] = col[: n - j]
    return C


def bisr_effective_column(inverse_coefficients, n, momentum=0.0):
    inverse = toeplitz(np.asarray(inverse_coefficients, dtype=float), n)
    s = np.linalg.solve(inverse, np.eye(n)[:, 0])
    m = np.zeros(n)
    prev = 0.0
    for i in range(n):
        m[i] = prev * momentum + s[i]
        prev = m[i]
    return m


def lambda_cgd_column(lam, n, momentum=0.0):
    return np.array([sum(momentum ** (u - v) * lam ** v for v in range(u + 1)) for u in range(n)])


def normalize_columns(C):
    return C / np.sqrt((C * C).sum(axis=0))


def bnb_gram(C, b, k, absolute, normalized):
    """b x b Gram matrix from the definition: entry (i, j) sums <col A, col C> over A in bin i, C in bin j."""
    n = C.shape[1]
    if normalized:
        C = normalize_columns(C)
    G = np.zeros((b, b))
    for i in range(b):
        for j in range(b):
            for e1 in range(k):
                for e2 in range(k):
                    a, c = e1 * b + i, e2 * b + j
                    if a < n and c < n:
                        products = C[:, a] * C[:, c]
                        G[i, j] += np.abs(products).sum() if absolute else products.sum()
    return G


def as_matrix(flat, b):
    assert len(flat) == b * b
    G = np.array(flat).reshape(b, b)
    assert np.array_equal(G, G.T), "a Gram matrix must be exactly symmetric"
    return G


def close(actual, expected, rel=1e-12, abs_tol=1e-12):
    return math.isclose(actual, expected, rel_tol=rel, abs_tol=abs_tol)


def raises_value_error(call, detail):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == "Invalid parameter: " + detail


SMALL_CASES = [(n, b, mx) for n in (1, 2, 5, 7, 9) for b in (1, 2, 3) for mx in (None, 1, 2)]


# ---------------------------------------------------------------- counting primitives


@pytest.mark.parametrize(
    "n, min_sep, max_participations, expected",
    [(10, 3, None, 4), (10, 3, 2, 2), (0, 3, None, 0), (9, 3, None, 3), (10, 1, 0, 0), (5, 2**64 - 1, None, 1)],
)
def test_minsep_true_max_participations(n, min_sep, max_participations, expected):
    assert dp.minsep_true_max_participations(n, min_sep, max_participations) == expected


def test_counting_primitives_refuse_min_sep_zero_and_nan():
    raises_value_error(lambda: dp.minsep_true_max_participations(10, 0), "min_sep must be >= 1")
    raises_value_error(lambda: dp.max_participation_for_linear_fn([1.0], 0), "min_sep must be >= 1")
    assert dp.max_participation_for_linear_fn([], 0) == 0.0
    # A NaN never wins a comparison, so the programme could pass over it and understate the maximum.
    raises_value_error(lambda: dp.max_participation_for_linear_fn([5.0, NAN], 2), "x contains NaN at index 1")


@pytest.mark.parametrize("length", [1, 4, 9])
@pytest.mark.parametrize("min_sep", [1, 2, 4])
@pytest.mark.parametrize("max_participations", [None, 0, 1, 2])
def test_max_participation_for_linear_fn_matches_enumeration(length, min_sep, max_participations):
    x = RNG.normal(size=length)
    k = effective_k(length, min_sep, max_participations)
    expected = max([0.0] + [float(sum(x[list(p)])) for p in minsep_patterns(length, min_sep, k)])
    assert close(dp.max_participation_for_linear_fn(list(x), min_sep, max_participations), expected)


@pytest.mark.parametrize(
    "x, min_sep, max_participations, expected",
    [([], 1, None, 0.0), ([-1.0, -2.0], 1, None, 0.0), ([1.0] * 4, 2, None, 2.0), ([1.0] * 4, 1, 0, 0.0),
     ([3.0, -1.0, 2.0], 2**64 - 1, None, 3.0), ([INF, 1.0], 1, None, INF)],
)
def test_max_participation_for_linear_fn_cases(x, min_sep, max_participations, expected):
    assert dp.max_participation_for_linear_fn(x, min_sep, max_participations) == expected


# ---------------------------------------------------------------- single, banded, general, fixed epoch


def test_single_participation_sensitivity():
    assert dp.single_participation_sensitivity([0.5, 3.0, 2.0]) == 3.0
    raises_value_error(lambda: dp.single_participation_sensitivity([]), "column_norms must be non-empty")
    # A NaN or infinite norm beside finite ones leaves the largest norm unknown.
    for bad in ([INF], [3.0, NAN], [NAN, 3.0], [-INF, 1.0]):
        raises_value_error(lambda: dp.single_participation_sensitivity(bad), "column_norms contains non-finite values")


@pytest.mark.parametrize("n, b, max_participations", SMALL_CASES)
def test_banded_sensitivity_is_exact_for_bands_within_min_sep(n, b, max_participations):
    # Columns at least b apart do not overlap when the band is at most b wide.
    C = np.tril(RNG.normal(size=(n, n)))
    C = np.where(np.subtract.outer(np.arange(n), np.arange(n)) < b, C, 0.0)
    diag = list((C * C).sum(axis=0))
    expected = math.sqrt(true_sensitivity_squared(C, b, max_participations))
    assert close(dp.banded_sensitivity(diag, b, max_participations), expected)


def test_banded_sensitivity_errors():
    assert dp.banded_sensitivity([1.0] * 4, 2) == math.sqrt(2.0)
    raises_value_error(lambda: dp.banded_sensitivity([]), "gram_diag must be non-empty")
    raises_value_error(lambda: dp.banded_sensitivity([1.0], 0), "min_sep must be >= 1")
    raises_value_error(lambda: dp.banded_sensitivity([1.0, NAN, 1.0], 2), "gram_diag contains NaN at index 1")


@pytest.mark.parametrize("n, b, max_participations", SMALL_CASES)
def test_general_sensitivity_upper_bound_never_below_truth(n, b, max_participations):
    C = np.tril(RNG.normal(size=(n, n)))
    X = C.T @ C
    bound = dp.general_sensitivity_upper_bound(list(X.ravel()), n, b, max_participations)
    truth = math.sqrt(true_sensitivity_squared(C, b, max_participations))
    assert bound >= truth * (1 - 1e-12)


def test_general_sensitivity_upper_bound_errors():
    raises_value_error(lambda: dp.general_sensitivity_upper_bound([1.0], 0), "matrix dimension n must be > 0")
    raises_value_error(lambda: dp.general_sensitivity_upper_bound([1.0] * 3, 2),
                       "gram_matrix length 3 doesn't match n*n = 4")
    raises_value_error(lambda: dp.general_sensitivity_upper_bound([1.0] * 3, 2**33),
                       "gram_matrix length 3 doesn't match n*n = more than 18446744073709551615")
    raises_value_error(lambda: dp.general_sensitivity_upper_bound([1.0] * 4, 2, 0), "min_sep must be >= 1")
    raises_value_error(lambda: dp.general_sensitivity_upper_bound([1.0, 0.0, NAN, 1.0], 2),
                       "gram_matrix contains NaN at index 2")


@pytest.mark.parametrize("n, epochs", [(1, 1), (4, 2), (6, 3), (6, 2), (8, 4), (9, 3), (6, 6)])
def test_fixed_epoch_sensitivity_matches_enumeration(n, epochs):
    # Exact for non-negative strategies; with signs the absolute values make it an upper bound.
    C = np.tril(RNG.uniform(size=(n, n)))
    X = C.T @ C
    assert close(dp.fixed_epoch_sensitivity(list(X.ravel()), n, epochs), fixed_epoch_true_sensitivity(C, epochs))
    C = np.tril(RNG.normal(size=(n, n)))
    X = C.T @ C
    assert dp.fixed_epoch_sensitivity(list(X.ravel()), n, epochs) >= fixed_epoch_true_sensitivity(C, epochs) * (1 - 1e-12)


def test_fixed_epoch_sensitivity_errors():
    identity = list(np.eye(6).ravel())
    assert close(dp.fixed_epoch_sensitivity(identity, 6, 3), math.sqrt(3))
    raises_value_error(lambda: dp.fixed_epoch_sensitivity([], 0, 1), "matrix dimension n must be > 0")
    raises_value_error(lambda: dp.fixed_epoch_sensitivity(identity, 6, 0), "epochs must be > 0")
    raises_value_error(lambda: dp.fixed_epoch_sensitivity(identity, 6, 4), "epochs 4 must divide n 6")
    raises_value_error(lambda: dp.fixed_epoch_sensitivity([1.0], 6, 3), "gram_matrix length 1 doesn't match n*n = 36")
    # A NaN pattern sum would otherwise be passed over silently.
    with_nan = [1.0, 0.0, 0.0, NAN]
    raises_value_error(lambda: dp.fixed_epoch_sensitivity(with_nan, 2, 1), "gram_matrix contains NaN at index 3")


# ---------------------------------------------------------------- BLT and Toeplitz closed forms


def blt_column(decay, scale, n):
    col = np.ones(n)
    for t in range(1, n):
        col[t] = sum(w * th ** (t - 1) for th, w in zip(decay, scale))
    return col


@pytest.mark.parametrize("n", [1, 2, 5, 40, 1000])
@pytest.mark.parametrize("decay, scale", [([0.5], [0.3]), ([0.9, 0.2], [0.4, -0.1]), ([0.999, 0.99], [0.01, 0.02])])
def test_blt_sensitivity_squared_is_the_first_column_norm(n, decay, scale):
    col = blt_column(decay, scale, n)
    assert close(dp.blt_sensitivity_squared(decay, scale, float(n)), float(col @ col), rel=1e-9)


def test_blt_sensitivity_squared_cases():
    decay, scale = [0.9, 0.5], [0.2, 0.3]
    asymptotic = 1 + sum(w1 * w2 / (1 - t1 * t2) for t1, w1 in zip(decay, scale) for t2, w2 in zip(decay, scale))
    assert close(dp.blt_sensitivity_squared(decay, scale, INF), asymptotic)
    assert dp.blt_sensitivity_squared(decay, scale, -INF) == dp.blt_sensitivity_squared(decay, scale, INF)
    assert dp.blt_sensitivity_squared([], [], 5.0) == 1.0
    assert dp.blt_sensitivity_squared([0.5, 1.5], [0.1, 0.1], 3.0) == INF
    assert dp.blt_sensitivity_squared([1.0], [0.5], 4.0) == 1.0 + 0.25 * 3
    raises_value_error(lambda: dp.blt_sensitivity_squared([0.5], [0.1, 0.2], 3.0),
                       "buf_decay and output_scale must have the same length")
    # Below one row the series would be evaluated at a negative length.
    for n, text in ((0.0, "0"), (0.5, "0.5"), (-3.0, "-3"), (NAN, "NaN")):
        raises_value_error(lambda: dp.blt_sensitivity_squared([0.5], [0.3], n), f"n must be >= 1 or infinite, got {text}")


def random_nonincreasing(m):
    return list(np.sort(RNG.uniform(0.0, 1.0, size=m))[::-1])


@pytest.mark.parametrize("n, b, max_participations", SMALL_CASES)
def test_toeplitz_minsep_sensitivity_squared_matches_enumeration(n, b, max_participations):
    for coef in (random_nonincreasing(n), random_nonincreasing(max(1, n // 2)), [1.0], random_nonincreasing(n + 3)):
        expected = true_sensitivity_squared(toeplitz(coef, n), b, max_participations)
        assert close(dp.toeplitz_minsep_sensitivity_squared(coef, n, b, max_participations), expected)


def test_toeplitz_minsep_sensitivity_squared_cases():
    assert dp.toeplitz_minsep_sensitivity_squared([1.0], 7) == 7.0
    assert dp.toeplitz_minsep_sensitivity_squared([1.0], 7, 1, 3) == 3.0
    # min_sep far beyond n: a single participation, and no buffer sized by min_sep.
    assert dp.toeplitz_minsep_sensitivity_squared([1.0, 0.5], 3, 2**64 - 1) == 1.25
    assert dp.toeplitz_minsep_sensitivity_squared([0.0], 4) == 0.0
    raises_value_error(lambda: dp.toeplitz_minsep_sensitivity_squared([1.0], 0), "n must be > 0")
    raises_value_error(lambda: dp.toeplitz_minsep_sensitivity_squared([1.0], 3, 0), "min_sep must be >= 1")
    raises_value_error(lambda: dp.toeplitz_minsep_sensitivity_squared([-1.0], 3), "coef must be non-negative, found -1")
    raises_value_error(lambda: dp.toeplitz_minsep_sensitivity_squared([1.0, 2.0], 3),
                       "coef must be non-increasing, found increase at index 1")
    # Negativity is checked over every coefficient before monotonicity, also beyond n.
    raises_value_error(lambda: dp.toeplitz_minsep_sensitivity_squared([1.0, 2.0, -0.5], 3),
                       "coef must be non-negative, found -0.5")
    raises_value_error(lambda: dp.toeplitz_minsep_sensitivity_squared([1.0, 0.5, 0.2, 0.3], 2),
                       "coef must be non-increasing, found increase at index 3")


# ---------------------------------------------------------------- BISR


BISR_COEFFICIENTS = [[1.0, -0.5], [1.0, -0.9, 0.2], [2.0, 0.7, -0.3, 0.1], [0.8, -1.1, 0.4]]


@pytest.mark.parametrize("coefficients", BISR_COEFFICIENTS)
def test_bisr_strategy_coefficients_invert_the_banded_matrix(coefficients):
    n = 9
    expected = np.linalg.solve(toeplitz(np.array(coefficients), n), np.eye(n)[:, 0])
    assert np.allclose(dp.bisr_strategy_coefficients(coefficients, n), expected, rtol=1e-12, atol=1e-14)


def test_bisr_strategy_coefficients_cases():
    assert dp.bisr_strategy_coefficients([1.0, -0.5], 4) == [1.0, 0.5, 0.25, 0.125]
    assert dp.bisr_strategy_coefficients([2.0, 0.0], 3) == [0.5, 0.0, 0.0]


@pytest.mark.parametrize("coefficients", BISR_COEFFICIENTS)
@pytest.mark.parametrize("momentum", [0.0, 0.6])
@pytest.mark.parametrize("n, b, max_participations", [(1, 1, None), (5, 1, None), (7, 2, None), (7, 2, 1), (9, 3, 2), (8, 4, None)])
def test_bisr_sensitivities_bound_the_truth(coefficients, momentum, n, b, max_participations):
    C = toeplitz(bisr_effective_column(coefficients, n, momentum), n)
    k = effective_k(n, b, max_participations)
    truth = true_sensitivity_squared(C, b, max_participations)
    bound = dp.bisr_sensitivity_squared(coefficients, n, b, max_participations, momentum)
    if k == 1:
        assert close(bound, truth)  # the squared norm of column 0 is exact
    assert bound >= truth * (1 - 1e-12)
    normalized_truth = true_sensitivity_squared(normalize_columns(C), b, max_participations)
    normalized = dp.bisr_normalized_sensitivity_squared(coefficients, n, b, max_participations, momentum)
    assert normalized >= normalized_truth * (1 - 1e-12)
    assert normalized <= k * k
    if k == 1:
        assert normalized == 1.0


@pytest.mark.parametrize("n, b, max_participations", SMALL_CASES)
def test_bisr_sensitivity_is_exact_for_nonincreasing_columns(n, b, max_participations):
    # c~ = [1, -0.7] gives m_t = 0.7^t: non-negative and non-increasing, so the majorant is m itself.
    C = toeplitz(bisr_effective_column([1.0, -0.7], n), n)
    truth = true_sensitivity_squared(C, b, max_participations)
    assert close(dp.bisr_sensitivity_squared([1.0, -0.7], n, b, max_participations), truth)


def test_bisr_zero_participations():
    assert dp.bisr_sensitivity_squared([1.0, -0.5], 10, 2, 0) == 0.0
    assert dp.bisr_normalized_sensitivity_squared([1.0, -0.5], 10, 2, 0) == 0.0
    assert dp.bisr_gram_matrix([1.0, -0.5], 10, 3, 0) == [0.0] * 9


BISR_VALIDATION = [
    ([1.0], 4, 1, 0.0, "BISR bandwidth must be >= 2 (coefficients length), got 1"),
    ([], 4, 1, 0.0, "BISR bandwidth must be >= 2 (coefficients length), got 0"),
    ([1.0, NAN], 4, 1, 0.0, "BISR coefficients must be finite, found NaN at index 1"),
    ([1.0, 0.5, -INF], 4, 1, 0.0, "BISR coefficients must be finite, found -inf at index 2"),
    ([1e-31, 1.0], 4, 1, 0.0, "c̃_0 (first coefficient) must have magnitude >= 1e-30"),
    ([1.0, 0.5], 0, 1, 0.0, "n_steps must be >= 1"),
    ([1.0, 0.5], 4, 0, 0.0, "min_sep must be >= 1"),
    ([1.0, 0.5], 4, 1, 1.0, "momentum must be in [0, 1), got 1"),
    ([1.0, 0.5], 4, 1, -0.1, "momentum must be in [0, 1), got -0.1"),
    ([1.0, 0.5], 4, 1, NAN, "momentum must be in [0, 1), got NaN"),
]


@pytest.mark.parametrize("coefficients, n, b, momentum, detail", BISR_VALIDATION)
def test_bisr_validation(coefficients, n, b, momentum, detail):
    raises_value_error(lambda: dp.bisr_sensitivity_squared(coefficients, n, b, None, momentum), detail)
    raises_value_error(lambda: dp.bisr_normalized_sensitivity_squared(coefficients, n, b, None, momentum), detail)
    raises_value_error(lambda: dp.bisr_gram_matrix(coefficients, n, b, None, True, momentum), detail)


def test_bisr_strategy_coefficients_validation():
    raises_value_error(lambda: dp.bisr_strategy_coefficients([1.0], 3),
                       "BISR bandwidth must be >= 2 (coefficients length), got 1")
    raises_value_error(lambda: dp.bisr_strategy_coefficients([1.0, 0.5], 0), "n_steps must be >= 1")


def runtime_error(call, detail):
    with pytest.raises(RuntimeError) as info:
        call()
    assert str(info.value) == "Numerical error: " + detail


def test_bisr_numerical_failures():
    # c~_0 = 1e-30 makes the forward recurrence grow by 1e30 per step.
    runtime_error(lambda: dp.bisr_strategy_coefficients([1e-30, 1.0], 20),
                  "BISR forward recurrence produced a non-finite value at index 10")
    runtime_error(lambda: dp.bisr_sensitivity_squared([1e-30, 1.0], 20, 5),
                  "BISR forward recurrence produced a non-finite value at index 10")
    # Finite column entries (m_t = 1e10^t up to 1e200) whose squares overflow.
    growing = [1.0, -1e10]
    runtime_error(lambda: dp.bisr_sensitivity_squared(growing, 21, 21),
                  "BISR single-participation sensitivity is non-finite")
    runtime_error(lambda: dp.bisr_sensitivity_squared(growing, 21, 1), "BISR sensitivity bound is non-finite")
    runtime_error(lambda: dp.bisr_gram_matrix(growing, 21, 1, normalized=False), "BISR Gram matrix is non-finite")
    runtime_error(lambda: dp.bisr_gram_matrix(growing, 21, 1), "BISR column norm is invalid at column 0")
    # Squares that underflow to zero.
    runtime_error(lambda: dp.bisr_gram_matrix([1e300, 0.0], 3, 1), "BISR column norm is invalid at column 0")


# ---------------------------------------------------------------- Gram matrices


GRAM_SHAPES = [(1, 1, None), (6, 1, None), (6, 2, None), (7, 3, None), (7, 3, 1), (9, 4, 2), (5, 7, None)]


@pytest.mark.parametrize("n, b, max_participations", GRAM_SHAPES)
@pytest.mark.parametrize("normalized", [False, True])
@pytest.mark.parametrize("momentum", [0.0, 0.5])
@pytest.mark.parametrize("coefficients", BISR_COEFFICIENTS[1:])
def test_bisr_gram_matrix_matches_definition(n, b, max_participations, normalized, momentum, coefficients):
    C = toeplitz(bisr_effective_column(coefficients, n, momentum), n)
    k = effective_k(n, b, max_participations)
    G = as_matrix(dp.bisr_gram_matrix(coefficients, n, b, max_participations, normalized, momentum), b)
    assert np.allclose(G, bnb_gram(C, b, k, absolute=True, normalized=normalized), rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("n, b, max_participations", GRAM_SHAPES)
@pytest.mark.parametrize("normalized", [False, True])
@pytest.mark.parametrize("coef", [[1.0], [1.0, -0.6, 0.3], [0.5, 0.4, 0.3, 0.2, 0.1, 0.05, 0.02, 0.01, 0.005, 0.001]])
def test_toeplitz_gram_matrix_matches_definition(n, b, max_participations, normalized, coef):
    # Only |f| enters, and only the band of the given coefficients.
    C = toeplitz(np.abs(coef), n)
    k = effective_k(n, b, max_participations)
    G = as_matrix(dp.toeplitz_gram_matrix(coef, n, b, max_participations, normalized), b)
    assert np.allclose(G, bnb_gram(C, b, k, absolute=True, normalized=normalized), rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("n, b, max_participations", GRAM_SHAPES)
@pytest.mark.parametrize("normalized", [False, True])
@pytest.mark.parametrize("lam, momentum", [(0.0, 0.0), (0.7, 0.0), (0.0, 0.4), (0.6, 0.3), (0.5, 0.5), (0.95, 0.9)])
def test_lambda_cgd_gram_matrix_matches_definition(n, b, max_participations, normalized, lam, momentum):
    C = toeplitz(lambda_cgd_column(lam, n, momentum), n)
    k = effective_k(n, b, max_participations)
    G = as_matrix(dp.lambda_cgd_gram_matrix(lam, n, b, max_participations, normalized, momentum), b)
    assert np.allclose(G, bnb_gram(C, b, k, absolute=False, normalized=normalized), rtol=1e-11, atol=1e-12)


@pytest.mark.parametrize("n, b, max_participations", [(12, 3, None), (10, 4, None), (12, 5, 2)])
@pytest.mark.parametrize("normalized", [False, True])
def test_gram_builders_agree_where_strategies_coincide(n, b, max_participations, normalized):
    args = (n, b, max_participations, normalized)
    identity = dp.toeplitz_gram_matrix([1.0], *args)
    assert dp.lambda_cgd_gram_matrix(0.0, *args) == identity
    # C_lambda: Toeplitz lambda^t, whose inverse has first column (1, -lambda).
    lam = 0.6
    lambda_gram = np.array(dp.lambda_cgd_gram_matrix(lam, *args))
    toeplitz_gram = np.array(dp.toeplitz_gram_matrix([lam**t for t in range(n)], *args))
    bisr_gram = np.array(dp.bisr_gram_matrix([1.0, -lam], *args))
    assert np.allclose(lambda_gram, toeplitz_gram, rtol=1e-13)
    assert np.allclose(lambda_gram, bisr_gram, rtol=1e-13)
    with_momentum = np.array(dp.lambda_cgd_gram_matrix(lam, n, b, max_participations, normalized, 0.3))
    assert np.allclose(with_momentum, dp.bisr_gram_matrix([1.0, -lam], n, b, max_participations, normalized, 0.3),
                       rtol=1e-12)


def test_gram_matrix_special_cases():
    for zero in (dp.toeplitz_gram_matrix([1.0, 0.5], 10, 3, 0), dp.lambda_cgd_gram_matrix(0.5, 10, 3, 0)):
        assert zero == [0.0] * 9
    # Identity strategy: bin i holds the epochs e with e*b + i < n, and bins do not overlap.
    expected = np.diag([4.0, 3.0, 3.0])
    assert np.array_equal(as_matrix(dp.toeplitz_gram_matrix([1.0], 10, 3), 3), expected)
    assert np.array_equal(as_matrix(dp.lambda_cgd_gram_matrix(0.0, 10, 3, normalized=False), 3), expected)
    # b = 1: one entry summing the absolute inner products of all column pairs.
    C = toeplitz(bisr_effective_column([1.0, 0.9], 5), 5)
    assert close(dp.bisr_gram_matrix([1.0, 0.9], 5, 1, normalized=False)[0], float(np.abs(C.T @ C).sum()))


@pytest.mark.parametrize(
    "coef, n, b, detail",
    [([], 4, 1, "strategy_coef must be non-empty"), ([1.0, INF], 4, 1, "strategy_coef must contain only finite values"),
     ([0.0, 1.0], 4, 1, "strategy_coef[0] must be non-zero"), ([1.0], 0, 1, "n_steps must be >= 1"),
     ([1.0], 4, 0, "min_sep must be >= 1"), ([NAN], 0, 0, "strategy_coef must contain only finite values")],
)
def test_toeplitz_gram_matrix_validation(coef, n, b, detail):
    raises_value_error(lambda: dp.toeplitz_gram_matrix(coef, n, b), detail)


def test_toeplitz_gram_matrix_overflow():
    runtime_error(lambda: dp.toeplitz_gram_matrix([1e200, 1e200], 4, 2, normalized=False),
                  "Toeplitz Gram matrix is non-finite")


# ---------------------------------------------------------------- lambda-CGD


LAMBDA_CASES = [(0.0, 0.0), (0.5, 0.0), (0.9, 0.0), (0.0, 0.7), (0.6, 0.3), (0.3, 0.8), (0.5, 0.5), (0.95, 0.95)]


@pytest.mark.parametrize("lam, momentum", LAMBDA_CASES)
@pytest.mark.parametrize("n, b, max_participations", SMALL_CASES)
def test_lambda_cgd_sensitivities_match_enumeration(lam, momentum, n, b, max_participations):
    C = toeplitz(lambda_cgd_column(lam, n, momentum), n)
    truth = true_sensitivity_squared(C, b, max_participations)
    assert close(dp.lambda_cgd_sensitivity_squared(lam, n, b, max_participations, momentum), truth, rel=1e-11)
    normalized_truth = true_sensitivity_squared(normalize_columns(C), b, max_participations)
    normalized = dp.lambda_cgd_normalized_sensitivity_squared(lam, n, b, max_participations, momentum)
    assert close(normalized, normalized_truth, rel=1e-11)


def earliest_pattern_norm_squared(lam, n, b, k):
    C = toeplitz(lambda_cgd_column(lam, n), n)
    v = C[:, [p * b for p in range(k) if p * b < n]].sum(axis=1)
    return float(v @ v)


@pytest.mark.parametrize("lam", [0.3, 0.8, 0.97])
@pytest.mark.parametrize("n, b, max_participations", [(33, 3, None), (36, 3, None), (34, 3, None), (60, 3, 11),
                                                      (61, 4, 12), (100, 2, 30)])
def test_lambda_cgd_closed_form_for_long_runs(lam, n, b, max_participations):
    # Without momentum and with more than 10 participations the closed form takes over; it
    # must still cover every row below n, including those past the pattern's last block.
    k = effective_k(n, b, max_participations)
    assert k > 10
    value = dp.lambda_cgd_sensitivity_squared(lam, n, b, max_participations)
    expected = earliest_pattern_norm_squared(lam, n, b, k)
    if n % b == 0 or max_participations is not None:
        assert close(value, expected, rel=1e-12)
    else:
        assert value >= expected  # the last, partial block is counted in full


def test_lambda_cgd_closed_form_shortcut_for_negligible_overlap():
    # r = lambda^b below 1e-15 takes the k / (1 - lambda^2) shortcut.
    lam, n, b = 0.01, 120, 10
    expected = earliest_pattern_norm_squared(lam, n, b, 12)
    assert close(dp.lambda_cgd_sensitivity_squared(lam, n, b), expected, rel=1e-14)


def test_lambda_cgd_special_values():
    assert dp.lambda_cgd_sensitivity_squared(0.0, 10, 3) == 4.0
    assert dp.lambda_cgd_normalized_sensitivity_squared(0.0, 10, 3) == 4.0
    assert dp.lambda_cgd_normalized_sensitivity_squared(0.7, 10, 10, momentum=0.4) == 1.0
    assert dp.lambda_cgd_sensitivity_squared(0.5, 10, 3, 0) == 0.0
    assert dp.lambda_cgd_max_column_norm(0.5, 2) == math.sqrt(1.25)
    assert dp.lambda_cgd_max_column_norm(0.0, 7) == 1.0
    assert close(dp.lambda_cgd_max_column_norm(0.9, 30), math.sqrt((1 - 0.9**60) / (1 - 0.81)), rel=1e-14)


@pytest.mark.parametrize("lam, momentum", [(0.5, 0.5 + 5e-11), (0.8, 0.8 - 9e-11)])
def test_lambda_cgd_coalescing_rates(lam, momentum):
    # Rates within 1e-10 of each other: the column is (u + 1) e^u with e their mean, up to
    # terms of order (lambda - beta)^2, far below rounding.
    n, b = 9, 2
    e = (lam + momentum) / 2
    C = toeplitz(np.array([(u + 1) * e**u for u in range(n)]), n)
    assert close(dp.lambda_cgd_sensitivity_squared(lam, n, b, None, momentum), true_sensitivity_squared(C, b),
                 rel=1e-13)


LAMBDA_VALIDATION = [
    (1.0, 4, 1, 0.0, "lambda must be in [0, 1), got 1"),
    (-0.1, 4, 1, 0.0, "lambda must be in [0, 1), got -0.1"),
    (NAN, 0, 0, NAN, "lambda must be in [0, 1), got NaN"),
    (0.5, 0, 0, 1.0, "n_steps must be >= 1"),
    (0.5, 4, 0, 1.0, "min_sep must be >= 1"),
    (0.5, 4, 1, 1.0, "momentum must be in [0, 1), got 1"),
    (0.5, 4, 1, -INF, "momentum must be in [0, 1), got -inf"),
    (0.5, 2**31, 1, 0.0,
     "n_steps must be <= 2147483647 (the largest exponent of the integer powers), got 2147483648"),
]


@pytest.mark.parametrize("lam, n, b, momentum, detail", LAMBDA_VALIDATION)
def test_lambda_cgd_validation(lam, n, b, momentum, detail):
    raises_value_error(lambda: dp.lambda_cgd_sensitivity_squared(lam, n, b, None, momentum), detail)
    raises_value_error(lambda: dp.lambda_cgd_normalized_sensitivity_squared(lam, n, b, None, momentum), detail)
    raises_value_error(lambda: dp.lambda_cgd_gram_matrix(lam, n, b, None, True, momentum), detail)


def test_lambda_cgd_max_column_norm_validation():
    raises_value_error(lambda: dp.lambda_cgd_max_column_norm(0.5, 0), "n_steps must be >= 1")
    raises_value_error(lambda: dp.lambda_cgd_max_column_norm(1.5, 3), "lambda must be in [0, 1), got 1.5")


# ---------------------------------------------------------------- LR-weighted tombstones


BISR_LR_MESSAGE = (
    "Invalid parameter: LR-weighted BISR accounting is unsupported: the schedule does not alter the deployed BISR "
    "encoder or noise. Omit lr_schedule and recalibrate with the unweighted mechanism, or use BandMF/BLT for a "
    "schedule-shaped workload."
)
LAMBDA_LR_MESSAGE = (
    "Invalid parameter: LR-weighted lambda-CGD accounting is unsupported: the schedule does not alter the deployed "
    "lambda-CGD encoder or noise. Omit lr_schedule and recalibrate with the unweighted mechanism, or use BandMF/BLT "
    "for a schedule-shaped workload."
)


def test_lr_weighted_gram_matrices_always_refuse():
    for args in (([1.0, -0.5], 0.0, 10, 2, None, True, [1.0] * 10), ([], 5.0, 0, 0, 3, False, [])):
        with pytest.raises(ValueError) as info:
            dp.bisr_gram_matrix_lr(*args)
        assert str(info.value) == BISR_LR_MESSAGE
    for args in ((0.5, 0.0, 10, 2, None, True, [1.0] * 10), (7.0, -1.0, 0, 0, 0, False, [])):
        with pytest.raises(ValueError) as info:
            dp.lambda_cgd_gram_matrix_lr(*args)
        assert str(info.value) == LAMBDA_LR_MESSAGE
    # Every argument is converted first.
    with pytest.raises(TypeError) as info:
        dp.lambda_cgd_gram_matrix_lr(0.5, 0.0, 10, 2, None, True, "weights")
    assert "while processing 'lr_weights'" in info.value.__notes__
    with pytest.raises(TypeError):
        dp.bisr_gram_matrix_lr([1.0, -0.5], 0.0, 10, 2, None, True)


# ---------------------------------------------------------------- inputs too large to serve


@pytest.mark.parametrize(
    "call, fragment",
    [
        (lambda: dp.max_participation_for_linear_fn([1.0] * 1_000_000), "max_participation_for_linear_fn would run"),
        (lambda: dp.banded_sensitivity([1.0] * 1_000_000), "banded_sensitivity would run"),
        (lambda: dp.blt_sensitivity_squared([0.5] * 200_000, [0.1] * 200_000, 10.0),
         "blt_sensitivity_squared would run"),
        (lambda: dp.toeplitz_minsep_sensitivity_squared([1.0], 10**12), "would hold about 1000000000000 values"),
        (lambda: dp.bisr_strategy_coefficients([1.0, -0.5], 10**12), "the BISR strategy column would hold"),
        (lambda: dp.bisr_sensitivity_squared([1.0] + [0.01] * 9999, 5 * 10**7, 1),
         "the BISR strategy column would run"),
        (lambda: dp.bisr_gram_matrix([1.0, -0.5], 10**6, 10), "bisr_gram_matrix would run"),
        (lambda: dp.bisr_gram_matrix([1.0, -0.5], 10, 2**40), "bisr_gram_matrix would hold"),
        (lambda: dp.toeplitz_gram_matrix([1.0], 10**9, 100), "toeplitz_gram_matrix would run"),
        (lambda: dp.toeplitz_gram_matrix([1.0], 10, 2**33, 0), "toeplitz_gram_matrix would hold"),
        (lambda: dp.lambda_cgd_gram_matrix(0.5, 2**31 - 1, 64), "lambda_cgd_gram_matrix would run"),
        (lambda: dp.lambda_cgd_gram_matrix(0.0, 10, 2**32, 0), "lambda_cgd_gram_matrix would hold"),
        (lambda: dp.lambda_cgd_sensitivity_squared(0.5, 2**31 - 1, 1, None, 0.5), "the lambda-CGD sensitivity would run"),
        (lambda: dp.lambda_cgd_normalized_sensitivity_squared(0.5, 10**8, 1), "the lambda-CGD sensitivity would run"),
        # With both rates the bound over every pattern scans pairs up to where the column has decayed.
        (lambda: dp.lambda_cgd_sensitivity_squared(0.99, 10**7, 1, None, 0.99), "the lambda-CGD sensitivity would run"),
        (lambda: dp.lambda_cgd_normalized_sensitivity_squared(0.999, 10**6, 1000, None, 0.999),
         "the lambda-CGD sensitivity would run"),
        (lambda: dp.lambda_cgd_sensitivity_squared(0.9, 2**31 - 1, 10**6, None, 0.9), "the lambda-CGD sensitivity would hold"),
        # The largest counts: estimates in doubles, neither wrapping nor searching for long.
        (lambda: dp.bisr_gram_matrix([1.0, -0.5], 2**64 - 1, 2), "bisr_gram_matrix would run"),
        (lambda: dp.toeplitz_gram_matrix([1.0], 2**64 - 1, 64), "toeplitz_gram_matrix would run"),
        (lambda: dp.lambda_cgd_sensitivity_squared(0.62, 2**31 - 1, 1, None, 0.99),
         "the lambda-CGD sensitivity would run"),
    ],
)
def test_oversized_inputs_are_refused_up_front(call, fragment):
    with pytest.raises(ValueError) as info:
        call()
    message = str(info.value)
    assert message.startswith("Invalid parameter: ") and fragment in message and "for one call; reduce" in message


def test_long_closed_form_runs_are_served():
    # Without momentum the lambda-CGD sensitivity is O(k), whatever the size.
    assert math.isfinite(dp.lambda_cgd_sensitivity_squared(0.999, 2**31 - 1, 1000))
    # The normalized bound scans only the rows near the end of the run.
    assert math.isfinite(dp.lambda_cgd_normalized_sensitivity_squared(0.9, 2**31 - 1, 10**6, None, 0.9))


# ---------------------------------------------------------------- MF Gaussian PLD


@pytest.fixture(scope="module")
def config():
    return dp.DiscretizationConfig(discretization=1e-3)


@pytest.mark.parametrize("sigma, sensitivity", [(1.0, 1.0), (3.0, 2.5), (0.5, 5.0)])
def test_mf_gaussian_pld_is_the_gaussian_pld_of_sigma_over_s(config, sigma, sensitivity):
    mf = dp.mf_gaussian_pld(sigma, sensitivity, config)
    gaussian = dp.gaussian_pld(sigma / sensitivity, config)
    assert repr(mf) == repr(gaussian)
    assert mf.infinity_mass == gaussian.infinity_mass
    assert mf.advantage() == gaussian.advantage()
    for delta in (1e-12, 1e-8, 1e-5, 1e-2, 0.5):
        assert mf.epsilon_at(delta) == gaussian.epsilon_at(delta)
    for epsilon in (-1.0, 0.0, 0.1, 1.0, 5.0, 30.0):
        assert mf.delta_at(epsilon) == gaussian.delta_at(epsilon)
    for alpha in (0.0, 1e-6, 0.1, 0.9):
        assert mf.beta_at(alpha) == gaussian.beta_at(alpha)
    for prior in (0.1, 0.5, 0.9):
        assert mf.risk_at(prior) == gaussian.risk_at(prior)
    composed, gaussian_composed = mf.self_compose(3), gaussian.self_compose(3)
    assert composed.epsilon_at(1e-6) == gaussian_composed.epsilon_at(1e-6)


def test_mf_gaussian_pld_carries_no_gaussian_source(config):
    # Poisson subsampling rebuilds a Gaussian-sourced PLD from the exact normal loss; the MF
    # PLD goes through the general path instead, so the two amplified results differ.
    mf = dp.poisson_pld(dp.mf_gaussian_pld(2.0, 2.0, config), 0.1)
    gaussian = dp.poisson_pld(dp.gaussian_pld(1.0, config), 0.1)
    assert mf.epsilon_at(1e-6) != gaussian.epsilon_at(1e-6)


@pytest.mark.parametrize(
    "sigma, sensitivity, detail",
    [
        (1.0, 200.0, "effective noise multiplier σ/S = 5.000000e-3 is below minimum 1.000000e-2 (noise_multiplier=1, "
                     "sensitivity=200). The mechanism provides too little privacy for accurate accounting."),
        (2000.0, 1.0, "effective noise multiplier σ/S = 2.000000e3 exceeds maximum 1.000000e3 (noise_multiplier=2000, "
                      "sensitivity=1). Consider using identity_pld() for near-perfect privacy."),
        (1e-300, 1e300, "effective noise multiplier σ/S = 0.000000e0 is below minimum 1.000000e-2 (noise_multiplier="
                        + "0." + "0" * 299 + "1, sensitivity=1" + "0" * 300 + "). The mechanism provides too little "
                        "privacy for accurate accounting."),
        (1e300, 1e-300, "effective noise multiplier σ/S = inf exceeds maximum 1.000000e3 (noise_multiplier=1"
                        + "0" * 300 + ", sensitivity=0." + "0" * 299 + "1). Consider using identity_pld() for "
                        "near-perfect privacy."),
        (0.0, 1.0, "noise_multiplier must be a positive finite number, got 0"),
        (-0.0, NAN, "noise_multiplier must be a positive finite number, got -0"),
        (INF, 1.0, "noise_multiplier must be a positive finite number, got inf"),
        (1.0, NAN, "sensitivity must be a positive finite number, got NaN"),
        (1.0, -2.0, "sensitivity must be a positive finite number, got -2"),
    ],
)
def test_mf_gaussian_pld_validation(config, sigma, sensitivity, detail):
    raises_value_error(lambda: dp.mf_gaussian_pld(sigma, sensitivity, config), detail)


def test_mf_gaussian_pld_range_is_inclusive(config):
    coarse = dp.DiscretizationConfig(discretization=0.1)
    assert dp.mf_gaussian_pld(1.0, 100.0, coarse).epsilon_at(0.5) >= 0.0
    assert dp.mf_gaussian_pld(1000.0, 1.0, config).epsilon_at(1e-9) >= 0.0
    assert dp.mf_gaussian_pld(5e-324, 5e-324, config).epsilon_at(1e-5) == dp.gaussian_pld(1.0, config).epsilon_at(1e-5)


# ---------------------------------------------------------------- module surface


FAMILY = [
    "mf_gaussian_pld", "max_participation_for_linear_fn", "minsep_true_max_participations",
    "single_participation_sensitivity", "banded_sensitivity", "general_sensitivity_upper_bound",
    "fixed_epoch_sensitivity", "blt_sensitivity_squared", "toeplitz_minsep_sensitivity_squared",
    "lambda_cgd_sensitivity_squared", "lambda_cgd_normalized_sensitivity_squared", "lambda_cgd_max_column_norm",
    "lambda_cgd_gram_matrix", "lambda_cgd_gram_matrix_lr", "bisr_sensitivity_squared",
    "bisr_normalized_sensitivity_squared", "bisr_gram_matrix", "bisr_gram_matrix_lr", "toeplitz_gram_matrix",
    "bisr_strategy_coefficients", "adaclip_sensitivity",
]


def test_family_is_registered_in_module_order():
    names = [name for name in vars(dp) if name in FAMILY]
    assert names == FAMILY


def stub_functions():
    stub = pathlib.Path(__file__).resolve().parents[3] / "python" / "kesto_accounting.pyi"
    tree = ast.parse(stub.read_text(encoding="utf-8"))
    return {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}


@pytest.mark.parametrize("name", FAMILY)
def test_stub_matches_the_function(name):
    function = getattr(dp, name)
    node = stub_functions()[name]
    assert ast.get_docstring(node, clean=True) == function.__doc__
    parameters = []
    defaults = [None] * (len(node.args.args) - len(node.args.defaults)) + node.args.defaults
    for arg, default in zip(node.args.args, defaults):
        parameters.append(arg.arg if default is None else f"{arg.arg}={ast.unparse(default)}")
    assert "(" + ", ".join(parameters) + ")" == function.__text_signature__


def test_keyword_arguments_and_defaults():
    assert dp.bisr_gram_matrix(coefficients=[1.0, -0.5], n_steps=4) == dp.bisr_gram_matrix([1.0, -0.5], 4, 1, None, True, 0.0)
    assert dp.lambda_cgd_sensitivity_squared(lambda_=0.5, n_steps=6, momentum=0.2) == \
        dp.lambda_cgd_sensitivity_squared(0.5, 6, 1, None, 0.2)
    with pytest.raises(TypeError, match="unexpected keyword argument 'lam'"):
        dp.lambda_cgd_max_column_norm(lam=0.5, n_steps=3)
    with pytest.raises(OverflowError) as info:
        dp.banded_sensitivity([1.0], -1)
    assert "while processing 'min_sep'" in info.value.__notes__
