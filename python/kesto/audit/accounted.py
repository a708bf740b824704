"""The accounted side of an audit: the curve a run claims, and the family of runs that differ only in noise."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any

import kesto_accounting as dp

from ..schemes import Scheme, run_pld
from .trade_off import GaussianDP, PiecewiseLinear, TradeOff, accounted_trade_off


def accounted_curve(accounted: Any) -> TradeOff:
    """The trade-off curve ``accounted`` claims: a curve as it is, else that of :func:`accounted_pld`."""
    if isinstance(accounted, GaussianDP | PiecewiseLinear):
        return accounted
    return accounted_trade_off(accounted_pld(accounted))


def accounted_pld(accounted: Any) -> dp.Pld:
    """The PLD of ``accounted``: a ``Pld`` as it is, or any event :class:`kesto.PLDAccountant` composes.

    Raises:
        TypeError: If ``accounted`` is neither a ``Pld`` nor an event the accountant supports.
    """
    if isinstance(accounted, dp.Pld):
        return accounted
    from ..accountant import PLDAccountant

    accountant = PLDAccountant()
    if not accountant.supports(accounted):
        raise TypeError(
            f"accounted must be a kesto_accounting.Pld or an event PLDAccountant supports, got {accounted!r}"
        )
    accountant.compose(accounted)
    pld = accountant.pld
    if pld is None:
        raise TypeError(f"{accounted!r} adds no privacy loss: there is no curve to test against")
    return pld


@dataclass(frozen=True)
class AccountedRun:
    """A training run with its noise left open: the scheme and length the accountant composed.

    Attributes:
        scheme: The sampling scheme, e.g. ``kesto.Poisson(0.01)``.
        steps: Steps of the run.
        config: The discretization (default ``DiscretizationConfig(discretization=1e-3)``: a coarser
            grid only makes the curve tested more pessimistic, so the audit stays sound).

    Examples:
        >>> import kesto
        >>> from kesto.audit import AccountedRun
        >>> run = AccountedRun(kesto.Poisson(0.01), 100)
        >>> round(run.pld(1.0).epsilon_at(1e-5), 2)
        0.72
    """

    scheme: Scheme
    steps: int
    config: dp.DiscretizationConfig = field(default_factory=lambda: dp.DiscretizationConfig(discretization=1e-3))

    def pld(self, noise_multiplier: float) -> dp.Pld:
        """The run's PLD at this noise multiplier."""
        return run_pld(self.scheme, noise_multiplier, self.steps, self.config)

    def curve(self, noise_multiplier: float) -> PiecewiseLinear:
        """A lower bound on the run's trade-off curve at this noise multiplier."""
        return accounted_trade_off(self.pld(noise_multiplier))
