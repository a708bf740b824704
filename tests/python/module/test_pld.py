import math
import re

import pytest

import kesto_accounting as dp

MAX_COUNT = 4294967295


@pytest.fixture(scope="module")
def point(config):
    return dp.eps_delta_pld(0.5, 0.0, config)


def queries(pld):
    """Every query a Pld answers, for comparing two PLDs."""
    return (
        repr(pld),
        pld.epsilon_at(1e-5),
        pld.delta_at(0.5),
        pld.advantage(),
        pld.beta_at(0.2),
        pld.risk_at(0.5),
        pld.infinity_mass,
    )


def test_class_has_no_constructor():
    with pytest.raises(TypeError):
        dp.Pld()


@pytest.mark.parametrize("name", ["infinity_mass", "mc_failure_probability", "mc_confidence", "mc_resolution", "x"])
def test_objects_are_immutable(point, name):
    with pytest.raises(AttributeError):
        setattr(point, name, 0.5)


def test_analytic_metadata(config):
    pld = dp.eps_delta_pld(1.0, 0.25, config)
    assert pld.infinity_mass == 0.25
    assert pld.mc_failure_probability == 0.0
    assert pld.mc_confidence == 1.0
    assert pld.mc_resolution == 0.0


COUNT_FORMS = {
    "self_compose": lambda pld, count: pld.self_compose(count),
    "keyword": lambda pld, count: pld.self_compose(count=count),
    "pld*count": lambda pld, count: pld * count,
    "count*pld": lambda pld, count: count * pld,
}


@pytest.mark.parametrize("form", COUNT_FORMS)
@pytest.mark.parametrize(
    ("count", "error", "message"),
    [
        (0, ValueError, "count must be greater than zero"),
        (-3, ValueError, "count must be greater than zero"),
        (MAX_COUNT + 1, OverflowError, "count must not exceed 4294967295"),
    ],
)
def test_count_check(point, form, count, error, message):
    with pytest.raises(error, match=f"^{message}$"):
        COUNT_FORMS[form](point, count)


def test_largest_count_passes_the_check(config):
    # A one-point PMF composes by a power; a spread one needs an FFT far beyond the limit.
    repeated = dp.eps_delta_pld(0.0, 0.0, config).self_compose(MAX_COUNT)
    assert repr(repeated) == "Pld(symmetric, 1 bins)"
    assert repeated.delta_at(0.0) == 0.0
    coarse = dp.gaussian_pld(2.0, dp.DiscretizationConfig(discretization=0.1))
    with pytest.raises(RuntimeError, match="^Exact self-composition requires an FFT buffer of"):
        coarse.self_compose(MAX_COUNT)


@pytest.mark.parametrize(
    ("count", "error"), [(2**70, OverflowError), (-(2**70), OverflowError), (2.5, TypeError), ("3", TypeError)]
)
def test_count_conversion_errors_carry_the_note(point, count, error):
    with pytest.raises(error) as raised:
        point.self_compose(count)
    assert raised.value.__notes__ == ["while processing 'count'"]


@pytest.mark.parametrize(
    "operation",
    [
        lambda p: p * 2**70,
        lambda p: 2**70 * p,
        lambda p: p * 2.5,
        lambda p: p * p,
        lambda p: p * "3",
        lambda p: p * None,
        lambda p: p | 1,
        lambda p: 1 | p,
        lambda p: p | None,
    ],
)
def test_unsupported_operands(point, operation):
    with pytest.raises(TypeError, match="unsupported operand|can't multiply sequence"):
        operation(point)


def test_operators_equal_the_methods(gaussian, point):
    expected = queries(gaussian.self_compose(3))
    assert queries(3 * gaussian) == expected
    assert queries(gaussian * 3) == expected
    assert queries(gaussian * True) == queries(gaussian.self_compose(1))
    assert queries(gaussian | point) == queries(gaussian.compose(point))
    assert queries(gaussian | gaussian) == queries(gaussian.compose(other=gaussian))


def test_operations_leave_their_operands_unchanged(gaussian, point):
    before = (queries(gaussian), queries(point))
    gaussian.self_compose(2)
    gaussian | point
    point * 5
    assert (queries(gaussian), queries(point)) == before


def test_composition_errors_are_raised_by_operators_too(config):
    fine = dp.eps_delta_pld(0.5, 0.0, dp.DiscretizationConfig(discretization=0.0001))
    odd = dp.eps_delta_pld(0.5, 0.0, dp.DiscretizationConfig(discretization=0.0003))
    message = "^Discretization intervals differ: 0.0001 != 0.0003$"
    with pytest.raises(ValueError, match=message):
        fine | odd
    with pytest.raises(ValueError, match=message):
        fine.compose(odd)


def test_compose_takes_only_plds(point):
    with pytest.raises(TypeError) as raised:
        point.compose(5)
    assert str(raised.value) == "'int' object is not an instance of 'Pld'"
    assert raised.value.__notes__ == ["while processing 'other'"]


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda p: p.epsilon_at(), r"^epsilon_at\(\) missing 1 required positional argument: 'delta'$"),
        (lambda p: p.delta_at(1.0, 2.0), r"^delta_at\(\) takes 1 positional argument but 2 were given$"),
        (lambda p: p.advantage(1.0), r"^advantage\(\) takes 0 positional arguments but 1 was given$"),
        (lambda p: p.beta_at(a=0.1), r"^beta_at\(\) got an unexpected keyword argument 'a'$"),
        (lambda p: p.risk_at(0.5, prior=0.5), r"^risk_at\(\) got multiple values for argument 'prior'$"),
    ],
)
def test_method_binding_errors(point, call, message):
    with pytest.raises(TypeError, match=message):
        call(point)


@pytest.mark.parametrize("method", ["epsilon_at", "delta_at", "beta_at", "risk_at"])
def test_float_arguments_carry_the_note(point, method):
    parameter = {"epsilon_at": "delta", "delta_at": "epsilon", "beta_at": "alpha", "risk_at": "prior"}[method]
    with pytest.raises(TypeError) as raised:
        getattr(point, method)("x")
    assert raised.value.__notes__ == [f"while processing '{parameter}'"]


@pytest.mark.parametrize("value", [math.inf, -math.inf, -1.0, 2.0])
def test_out_of_range_metric_arguments_never_crash(gaussian, value):
    for method in ("epsilon_at", "delta_at", "beta_at"):
        assert isinstance(getattr(gaussian, method)(value), float)


def test_nan_metric_arguments_are_refused(gaussian):
    # A NaN has no answer, as for risk_at (tests/python/test_hostile_input.py has the messages).
    for method in ("epsilon_at", "delta_at", "beta_at"):
        with pytest.raises(ValueError):
            getattr(gaussian, method)(math.nan)


def test_negative_epsilon_is_not_enforced(gaussian):
    assert gaussian.delta_at(-1.0) >= gaussian.delta_at(0.0)


@pytest.mark.parametrize("prior", [-0.1, 1.5, math.nan])
def test_risk_at_rejects_priors_outside_the_unit_interval(point, prior):
    with pytest.raises(ValueError):
        point.risk_at(prior)


def test_repr_and_str(config, gaussian):
    assert repr(dp.eps_delta_pld(0.5, 0.0, config)) == "Pld(symmetric, 1 bins)"
    assert str(dp.eps_delta_pld(0.5, 1e-5, config)) == "Pld(eps(1e-5)=0.500000)"
    # Infinity mass above 1e-5 leaves no finite epsilon.
    assert str(dp.eps_delta_pld(0.5, 0.3, config)) == "Pld(eps(1e-5)=inf)"
    assert str(dp.non_private_pld(config)) == "Pld(eps(1e-5)=inf)"
    assert re.fullmatch(r"Pld\(symmetric, \d+ bins\)", repr(gaussian))
    assert str(gaussian) == "Pld(eps(1e-5)=%.6f)" % gaussian.epsilon_at(1e-5)


@pytest.mark.parametrize(
    ("name", "signature", "summary"),
    [
        ("epsilon_at", "(self, delta)", "Smallest epsilon achieving (epsilon, delta)-DP."),
        ("delta_at", "(self, epsilon)", "Smallest delta achieving (epsilon, delta)-DP."),
        ("advantage", "($self)", "Total-variation advantage."),
        ("beta_at", "(self, alpha)", "Type-II error (beta) at a given Type-I error (alpha)."),
        ("risk_at", "(self, prior)", "Bayes risk under an optimal adversary."),
        ("compose", "($self, other)", "Compose this PLD with another PLD."),
        ("self_compose", "(self, count)", "Compose this PLD with itself `count` times (homogeneous repetition)."),
    ],
)
def test_method_signatures(name, signature, summary):
    method = getattr(dp.Pld, name)
    assert method.__text_signature__ == signature
    assert method.__doc__.splitlines()[0] == summary
    assert not method.__doc__.endswith("\n")


def test_class_and_property_docs():
    assert dp.Pld.__doc__.startswith("An opaque Privacy Loss Distribution (PLD).\n")
    assert dp.Pld.mc_confidence.__doc__ == "Confidence level of the Monte Carlo PLD bound."
    assert dp.Pld.infinity_mass.__doc__.startswith("Worst-case infinity mass over both adjacency types.")
