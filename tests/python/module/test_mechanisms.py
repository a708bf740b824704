import math

import pytest

import kesto_accounting as dp

NAN = math.nan
INF = math.inf


def invalid(detail):
    return "Invalid parameter: " + detail


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        (lambda c: dp.gaussian_pld(0, c), ValueError, invalid("noise_multiplier must be >= 0.000001, got 0")),
        (lambda c: dp.gaussian_pld(9.99e-7, c), ValueError,
         invalid("noise_multiplier must be >= 0.000001, got 0.000000999")),
        (lambda c: dp.gaussian_pld(-INF, c), ValueError, invalid("noise_multiplier must be >= 0.000001, got -inf")),
        # NaN and +inf pass the threshold and are stopped by their NaN epsilon bounds.
        (lambda c: dp.gaussian_pld(NAN, c), ValueError, "Infinite bounds: Infinite epsilon bounds: [NaN, NaN]"),
        (lambda c: dp.gaussian_pld(INF, c), ValueError, "Infinite bounds: Infinite epsilon bounds: [NaN, NaN]"),
        (lambda c: dp.gaussian_pld(1.0, dp.DiscretizationConfig(log_mass_truncation_bound=-800.0)), ValueError,
         "Infinite bounds: Infinite epsilon bounds: [-inf, inf]"),
        (lambda c: dp.eps_delta_pld(-0.1, 0.5, c), ValueError, invalid("epsilon must be non-negative, got -0.1")),
        # epsilon is checked before delta.
        (lambda c: dp.eps_delta_pld(-1, 2, c), ValueError, invalid("epsilon must be non-negative, got -1")),
        (lambda c: dp.eps_delta_pld(NAN, 0.5, c), ValueError, invalid("epsilon must be non-negative, got NaN")),
        (lambda c: dp.eps_delta_pld(INF, 0.5, c), ValueError, invalid("epsilon must be non-negative, got inf")),
        # A grid index past 2**63 - 1 would saturate and understate the loss.
        (lambda c: dp.eps_delta_pld(1e20, 0.5, c), ValueError,
         invalid("epsilon 100000000000000000000 lies beyond the grid of step 0.001")),
        (lambda c: dp.eps_delta_pld(1e20, 1.5, c), ValueError, invalid("delta must be in [0, 1], got 1.5")),
        (lambda c: dp.eps_delta_pld(0.5, 1.5, c), ValueError, invalid("delta must be in [0, 1], got 1.5")),
        (lambda c: dp.eps_delta_pld(0.5, -0.1, c), ValueError, invalid("delta must be in [0, 1], got -0.1")),
        (lambda c: dp.eps_delta_pld(0.5, NAN, c), ValueError, invalid("delta must be in [0, 1], got NaN")),
        (lambda c: dp.eps_delta_pld(0.5, INF, c), ValueError, invalid("delta must be in [0, 1], got inf")),
    ],
)
def test_validation(config, call, error, message):
    with pytest.raises(error) as raised:
        call(config)
    assert str(raised.value) == message


@pytest.mark.parametrize(
    ("call", "parameter"),
    [
        # Every argument is converted before any value is checked.
        (lambda c: dp.gaussian_pld(0, None), "config"),
        (lambda c: dp.gaussian_pld("1", c), "noise_multiplier"),
        (lambda c: dp.eps_delta_pld(-1, "x", c), "delta"),
        (lambda c: dp.eps_delta_pld(None, 0.5, c), "epsilon"),
        (lambda c: dp.identity_pld(1.0), "config"),
        (lambda c: dp.non_private_pld(dp.identity_pld(c)), "config"),
    ],
)
def test_conversion_errors_carry_the_note(config, call, parameter):
    with pytest.raises(TypeError) as raised:
        call(config)
    assert raised.value.__notes__ == [f"while processing '{parameter}'"]


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda c: dp.gaussian_pld(),
         "gaussian_pld() missing 2 required positional arguments: 'noise_multiplier' and 'config'"),
        (lambda c: dp.eps_delta_pld(0.5, config=c), "eps_delta_pld() missing 1 required positional argument: 'delta'"),
        (lambda c: dp.identity_pld(c, 1), "identity_pld() takes 1 positional argument but 2 were given"),
        (lambda c: dp.non_private_pld(conf=c), "non_private_pld() got an unexpected keyword argument 'conf'"),
        (lambda c: dp.gaussian_pld(1.0, c, config=c), "gaussian_pld() got multiple values for argument 'config'"),
    ],
)
def test_binding_errors(config, call, message):
    with pytest.raises(TypeError) as raised:
        call(config)
    assert str(raised.value) == message


def test_keywords_and_numeric_types_are_accepted(config):
    by_keyword = dp.gaussian_pld(noise_multiplier=2, config=config)
    assert by_keyword.epsilon_at(1e-5) == dp.gaussian_pld(2.0, config).epsilon_at(1e-5)
    assert dp.eps_delta_pld(epsilon=-0.0, delta=0, config=config).delta_at(0.0) == 0.0


def test_smallest_noise_multiplier_is_accepted_and_sound():
    # sigma = 1e-6 coarsens the grid far past e^h overflow; the loss is centred at 1 / (2 sigma^2).
    pld = dp.gaussian_pld(1e-6, dp.DiscretizationConfig())
    assert pld.epsilon_at(1e-5) >= 0.5e12


@pytest.mark.parametrize(
    ("epsilon", "step", "loss"),
    [(0.5, 1e-4, 0.5), (0.5, 0.3, 0.6), (0.0, 1e-4, 0.0), (1.0, 0.3, 1.2)],
)
def test_eps_delta_places_its_mass_on_the_grid_point_at_or_above_epsilon(epsilon, step, loss):
    pld = dp.eps_delta_pld(epsilon, 0.0, dp.DiscretizationConfig(discretization=step))
    assert repr(pld) == "Pld(symmetric, 1 bins)"
    assert pld.infinity_mass == 0.0
    assert pld.epsilon_at(0.0) == pytest.approx(loss, rel=1e-12, abs=1e-15)


@pytest.mark.parametrize("make", [lambda c: dp.eps_delta_pld(0.7, 1.0, c), dp.non_private_pld])
def test_all_mass_at_infinity(config, make):
    pld = make(config)
    assert repr(pld) == "Pld(symmetric, 1 bins)"  # the zero mass is stored
    assert pld.infinity_mass == 1.0
    assert pld.epsilon_at(0.5) == INF
    assert pld.delta_at(100.0) == 1.0


def test_eps_delta_queries(config):
    pld = dp.eps_delta_pld(1.0, 1e-3, config)
    assert pld.infinity_mass == 1e-3
    assert pld.delta_at(1.0) == pytest.approx(1e-3, rel=1e-12)
    assert pld.epsilon_at(1e-3) == pytest.approx(1.0, rel=1e-12)
    assert pld.epsilon_at(1e-4) == INF


def test_identity(config):
    pld = dp.identity_pld(config)
    assert repr(pld) == "Pld(symmetric, 1 bins)"
    assert pld.infinity_mass == 0.0
    assert pld.advantage() == 0.0
    assert pld.risk_at(0.5) == pytest.approx(0.5, abs=1e-9)
    for epsilon in (0.0, 0.5, 10.0):
        assert pld.delta_at(epsilon) == 0.0
    for delta in (0.0, 1e-5, 0.5):
        assert pld.epsilon_at(delta) == 0.0
    for alpha in (0.0, 0.1, 0.25, 0.5, 0.9, 1.0):
        assert pld.beta_at(alpha) == pytest.approx(1.0 - alpha, abs=1e-15)


def close_queries(pld):
    return [pld.delta_at(e) for e in (0.0, 0.5, 1.0, 2.0, 4.0)] + [pld.epsilon_at(d) for d in (1e-2, 1e-5)]


@pytest.mark.parametrize(
    "make", [lambda c: dp.gaussian_pld(1.0, c), lambda c: dp.eps_delta_pld(1.0, 1e-3, c)], ids=["gaussian", "eps_delta"]
)
def test_identity_is_neutral(config, make):
    pld = make(config)
    identity = dp.identity_pld(config)
    expected = close_queries(pld)
    for composed in (identity | pld, pld | identity):
        assert close_queries(composed) == pytest.approx(expected, rel=1e-9, abs=1e-15)
        assert composed.infinity_mass == pytest.approx(pld.infinity_mass, abs=1e-18)


def test_non_private_annihilates(config, gaussian):
    for composed in (dp.non_private_pld(config) | gaussian, gaussian | dp.non_private_pld(config)):
        assert composed.infinity_mass == 1.0
        assert composed.epsilon_at(1e-5) == INF
        assert composed.delta_at(50.0) == 1.0


def test_symmetric_mechanisms_compose_to_a_symmetric_pld(config, gaussian):
    composed = gaussian | dp.eps_delta_pld(0.5, 1e-6, config) | dp.identity_pld(config)
    assert repr(composed).startswith("Pld(symmetric, ")


def test_gaussian_carries_half_the_truncation_budget_into_self_composition():
    budget = 1e-6
    pld = dp.gaussian_pld(1.0, dp.DiscretizationConfig(discretization=1e-3, tail_mass_truncation=budget))
    # Self-composition charges the whole upper budget, tail_mass_truncation / 2, to +inf.
    charged = pld.self_compose(2).infinity_mass
    assert budget / 2 <= charged <= budget / 2 + 1e-12
    # The (epsilon, delta) mechanism has no budget: only the power of its own infinity mass.
    point = dp.eps_delta_pld(0.5, 0.1, dp.DiscretizationConfig(tail_mass_truncation=budget))
    assert point.self_compose(2).infinity_mass == pytest.approx(1 - 0.9**2, rel=1e-15)


def test_gaussian_grid_coarsens_to_the_configured_size():
    # The default step needs about 185 000 points for sigma = 1.1; a limit of 1000 coarsens it.
    small = dp.gaussian_pld(1.1, dp.DiscretizationConfig(max_grid_size=1000))
    bins = int(repr(small).split(", ")[1].split(" ")[0])
    assert bins <= 1001
    exact = dp.gaussian_pld(1.1, dp.DiscretizationConfig())
    # Coarser grids only round losses up.
    assert small.epsilon_at(1e-5) >= exact.epsilon_at(1e-5)


@pytest.mark.parametrize(
    ("function", "signature", "summary"),
    [
        (dp.gaussian_pld, "(noise_multiplier, config)", "Compute the PLD for a Gaussian mechanism."),
        (dp.eps_delta_pld, "(epsilon, delta, config)", "Compute the PLD for an (epsilon, delta)-mechanism."),
        (dp.identity_pld, "(config)", "Compute the PLD for the identity (zero-privacy-loss) mechanism."),
        (dp.non_private_pld, "(config)", "Compute the PLD for a non-private mechanism (ε = ∞, δ = 1)."),
    ],
)
def test_function_signatures(function, signature, summary):
    assert function.__text_signature__ == signature
    assert function.__doc__.splitlines()[0] == summary
    assert not function.__doc__.endswith("\n")
