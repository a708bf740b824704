"""Cross-check of DP-SGD epsilons against the peer package dp-accounting.

The peer is run only as a black box, through its public PLD interface: its
pessimistic connect-the-dots estimate of the Poisson-subsampled Gaussian
mechanism, self-composed, at the same discretization interval as ours.
"""

import pytest

import kesto_accounting as dp

peer = pytest.importorskip("dp_accounting.pld.privacy_loss_distribution")

INTERVAL = 1e-4
DELTA = 1e-5


def peer_epsilon(sigma, q, steps):
    step = peer.from_gaussian_mechanism(
        sigma,
        sensitivity=1.0,
        pessimistic_estimate=True,
        value_discretization_interval=INTERVAL,
        sampling_prob=q,
        use_connect_dots=True,
    )
    return step.self_compose(steps).get_epsilon_for_delta(DELTA)


def our_epsilon(sigma, q, steps):
    config = dp.DiscretizationConfig(discretization=INTERVAL)
    return dp.poisson_pld(dp.gaussian_pld(sigma, config), q).self_compose(steps).epsilon_at(DELTA)


@pytest.mark.parametrize(
    "sigma, q, steps",
    [(1.1, 0.01, 1000), (2.0, 0.05, 500), (0.8, 0.001, 2000), (1.1, 0.01, 10000), (4.0, 0.1, 300)],
)
def test_dpsgd_epsilon_matches_the_peer(sigma, q, steps):
    ours = our_epsilon(sigma, q, steps)
    theirs = peer_epsilon(sigma, q, steps)
    assert ours == pytest.approx(theirs, rel=0.01)
