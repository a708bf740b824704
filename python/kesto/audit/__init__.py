"""Privacy auditing: lower bounds from canary scores, and tests against the accounted curve.

``from kesto.audit import CanaryScoreAuditor`` runs an audit written for
jax-privacy's auditor unchanged; :meth:`CanaryScoreAuditor.p_value` and
:meth:`CanaryScoreAuditor.empirical_noise_multiplier` test the scores against
the curve a run was accounted with. Needs NumPy and SciPy (the ``audit`` extra).
"""

from .accounted import AccountedRun, accounted_curve, accounted_pld
from .auditor import CanaryScoreAuditor
from .strategies import Bonferroni, BootstrapParams, Explicit, Split, ThresholdStrategy
from .trade_off import GaussianDP, PiecewiseLinear, accounted_trade_off

__all__ = [
    "AccountedRun",
    "Bonferroni",
    "BootstrapParams",
    "CanaryScoreAuditor",
    "Explicit",
    "GaussianDP",
    "PiecewiseLinear",
    "Split",
    "ThresholdStrategy",
    "accounted_curve",
    "accounted_pld",
    "accounted_trade_off",
]
