"""kesto._native under hostile input: forged PLD states, and arguments at the edges
of what the kernels can compute, are refused up front with an error naming what
is wrong, instead of giving NaN, a wrong epsilon or a late unrelated failure."""

import array
import math
import pickle
import struct

import pytest

import kesto_accounting as dp
from conftest import sealed
from kesto import _native

CONFIG = dp.DiscretizationConfig(discretization=1e-2)
NAN, INF = math.nan, math.inf
U64_RANGE = r"\[0, 18446744073709551615\]"


# ---------------------------------------------------------------- forged states

def state_of(pld):
    return pld.__reduce__()[1][0]


# The remove distribution's fields follow the tag (8 bytes), version (4) and flags (2).
FIELDS = dict(zip(["step", "offset", "infinity_mass", "neg_infinity_mass", "max_grid_size", "upper_budget",
                   "lower_budget", "size"], range(14, 14 + 64, 8)))
FIRST_MASS = FIELDS["size"] + 8


def forged(field_offset, fmt, value, trailing=b""):
    body = bytearray(state_of(dp.gaussian_pld(1.0, CONFIG))[:-8])
    struct.pack_into(fmt, body, field_offset, value)
    return sealed(bytes(body) + trailing)


class Unpickles:
    """Pickles to a call of the Pld class on `state`, as a file or a worker would send it."""

    def __init__(self, state):
        self.state = state

    def __reduce__(self):
        return dp.Pld, (self.state,)


def test_forged_states_are_what_a_real_state_is():
    # The forging reproduces the library's own checksum: an untouched body seals to the same state.
    state = state_of(dp.gaussian_pld(1.0, CONFIG))
    assert sealed(state[:-8]) == state


@pytest.mark.parametrize(
    "state, reason",
    [
        # Self-composed, an infinity mass of 1e300 gave epsilon 0.
        (forged(FIELDS["infinity_mass"], "<d", 1e300), "infinity mass"),
        (forged(FIELDS["step"], "<d", 1e308), "loss range"),
        # Every mass moved to losses near -1e8: epsilon NaN.
        (forged(FIELDS["offset"], "<q", -(2**40)), "mass at losses no distribution reaches"),
        (forged(FIRST_MASS, "<d", NAN), "mass"),
        (forged(FIELDS["upper_budget"], "<d", 2.0), "tail budget"),
        (forged(FIELDS["step"], "<d", 0.01, trailing=b"\0"), "trailing data"),
    ],
)
def test_forged_states_are_refused_wherever_they_enter(state, reason):
    expected = f"^Invalid parameter: Pld state .*{reason}"
    with pytest.raises(ValueError, match=expected):
        dp.Pld(state)
    with pytest.raises(ValueError, match=expected):
        pickle.loads(pickle.dumps(Unpickles(state)))


def test_round_off_far_below_any_reachable_loss_is_not_mistaken_for_a_forgery():
    # Without tail truncation the composed grid reaches losses near -20000, holding FFT round-off there.
    config = dp.DiscretizationConfig(discretization=1e-2, tail_mass_truncation=0.0)
    pld = dp.gaussian_pld(1.0, config).self_compose(3000)
    assert pickle.loads(pickle.dumps(pld)).epsilon_at(1e-5) == pld.epsilon_at(1e-5)


# ---------------------------------------------------------------- arguments

GRAM = array.array("d", [1.0, 0.2, 0.2, 1.0]).tobytes()


def bnb_shard(sigma):
    return lambda: _native.bnb_mc_shard_losses(GRAM, 2, sigma, 1, 0, 0, 1, 2000)


def b_min_sep_shard(coef=(1.0,), n_steps=4, sigma=1.0, last_shard=1, num_samples=2000):
    return lambda: _native.bandmf_b_min_sep_shard_losses(list(coef), n_steps, 0.5, sigma, 1, 0, 0, last_shard,
                                                         num_samples)


@pytest.mark.parametrize(
    "call, error, message",
    [
        # NaN used to come back as "Infinite epsilon bounds: [NaN, NaN]".
        (lambda: _native.exact_poisson_gaussian_pld(NAN, 0.1, 1.0, CONFIG), ValueError,
         "noise_multiplier must be finite, got NaN"),
        (lambda: _native.exact_poisson_gaussian_plds([1.0, INF], [0.1, 0.1], 1.0, CONFIG), ValueError,
         "noise_multiplier must be finite, got inf"),
        (lambda: _native.exact_truncated_poisson_gaussian_pld(NAN, 0.1, 10, 100, CONFIG), ValueError,
         "noise_multiplier must be finite, got NaN"),
        (lambda: _native.mixture_of_gaussians_pld(NAN, [1.0], [1.0], CONFIG), ValueError,
         "standard deviation must be finite, got NaN"),
        # The loss range 2e308 has no grid: "needs NaN curve terms", and NaN epsilons from laplace_pld.
        (lambda: _native.discrete_laplace_pld(1e308, 1, CONFIG), ValueError,
         "discrete laplace parameter times sensitivity must be at most 1e300"),
        (lambda: _native.laplace_pld(1e-308, CONFIG), ValueError, "laplace scale must be at least 1e-300"),
        # The shard kernels drew NaN losses for these, and the failure surfaced in a later call.
        (bnb_shard(INF), ValueError, r"sigma must be in \[1e-150, 1e150\], got inf"),
        (bnb_shard(5e-324), ValueError, r"sigma must be in \[1e-150, 1e150\], got 0\.0000"),
        (bnb_shard(1e308), ValueError, r"sigma must be in \[1e-150, 1e150\], got 1000"),
        (b_min_sep_shard(sigma=1e308), ValueError, r"sigma must be in \[1e-150, 1e150\]"),
        (b_min_sep_shard(coef=[NAN]), ValueError, "strategy_coef must contain only finite values"),
        # Refused before allocating, as the sample-count function refuses it.
        (b_min_sep_shard(n_steps=2**31), ValueError,
         r"Monte Carlo sampling of 2000 privacy losses per direction over 2147483648 steps needs about [\d.]+ GiB"),
        (lambda: _native.bnb_mc_shard_losses(GRAM, 2, 1.0, 1, 0, 0, 2**40, 2**60), ValueError,
         r"a range of \d+ privacy losses \(shards \[0, 1099511627776\)\) needs about"),
        (b_min_sep_shard(n_steps=-1), OverflowError, f"n_steps must be an integer in {U64_RANGE}, got -1"),
        (lambda: _native.randomized_response_pld(0.5, -3, CONFIG), OverflowError,
         f"num_buckets must be an integer in {U64_RANGE}, got -3"),
    ],
)
def test_arguments_outside_their_range_are_refused_by_name(call, error, message):
    with pytest.raises(error, match=f"^Invalid parameter: {message}"):
        call()


def test_the_exact_curves_take_an_absolute_noise_standard_deviation():
    # Doubling the noise and the sensitivity together leaves the mechanism as it was.
    for build in (_native.exact_poisson_gaussian_pld, _native.exact_poisson_gaussian_replace_pld):
        assert build(2.0, 0.1, 2.0, CONFIG).epsilon_at(1e-5) == build(1.0, 0.1, 1.0, CONFIG).epsilon_at(1e-5)
        assert build(1.0, 0.1, 2.0, CONFIG).epsilon_at(1e-5) > 2 * build(1.0, 0.1, 1.0, CONFIG).epsilon_at(1e-5)
