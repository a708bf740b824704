"""The event mechanisms of kesto._native: their arguments are checked with clear
errors, and what they return is an ordinary Pld (values are checked against the
peer in test_kesto_accountant.py and against exact curves by the C++ tests)."""

import pytest

import kesto_accounting as dp
from kesto import _native

CONFIG = dp.DiscretizationConfig(discretization=1e-3)


def test_the_mechanisms_return_ordinary_plds():
    for pld in [
        _native.laplace_pld(1.0, CONFIG),
        _native.discrete_laplace_pld(0.5, 2, CONFIG),
        _native.randomized_response_pld(0.5, 4, CONFIG),
        _native.mixture_of_gaussians_pld(2.0, [0.0, 1.0], [0.5, 0.5], CONFIG),
        _native.exact_poisson_gaussian_replace_pld(1.0, 0.1, 1.0, CONFIG),
    ]:
        assert isinstance(pld, dp.Pld)
        assert 0 < pld.epsilon_at(1e-5) < 10


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: _native.laplace_pld(0.0, CONFIG), ValueError, "laplace scale must be positive and finite, got 0"),
        (lambda: _native.laplace_pld("1", CONFIG), TypeError, "must be real number"),
        (lambda: _native.discrete_laplace_pld(1.0, 0, CONFIG), ValueError, "sensitivity must be a positive integer"),
        (
            lambda: _native.discrete_laplace_pld(1.0, -1, CONFIG),
            OverflowError,
            r"^Invalid parameter: sensitivity must be an integer in \[0, 18446744073709551615\], got -1",
        ),
        (lambda: _native.discrete_laplace_pld(1.0, 10**9, CONFIG), ValueError, "use a coarser discretization"),
        (lambda: _native.randomized_response_pld(2.0, 3, CONFIG), ValueError, r"noise parameter must be in \[0, 1\]"),
        (lambda: _native.randomized_response_pld(0.5, 3, None), TypeError, "DiscretizationConfig"),
        (
            lambda: _native.mixture_of_gaussians_pld(1.0, [1.0], [0.5, 0.5], CONFIG),
            ValueError,
            "must be non-empty and of one length, got 1 and 2",
        ),
        (lambda: _native.mixture_of_gaussians_pld(1.0, [1.0], [0.9], CONFIG), ValueError, "must sum to 1, got 0.9"),
        (
            lambda: _native.exact_poisson_gaussian_replace_pld(1.0, 1.0, 1.0, CONFIG),
            ValueError,
            r"sampling rate must be in \(0, 1\), got 1",
        ),
    ],
)
def test_bad_arguments_raise_clear_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()
