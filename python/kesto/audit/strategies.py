"""How an audit picks its threshold, and how it bootstraps a statistic.

A bound read at many thresholds holds at the stated significance only if the
choice of threshold is paid for: :class:`Bonferroni` splits the significance
over the vertices of the ROC hull, :class:`Split` picks the threshold on one part
of the canaries and reads the bound on the rest, and :class:`Explicit` fixes it
before the scores are seen.
"""

from __future__ import annotations

from collections.abc import Callable, Sequence
from dataclasses import dataclass

import numpy as np
import numpy.typing as npt
from scipy import stats


@dataclass(frozen=True)
class Bonferroni:
    """Read the bound at every vertex of the ROC hull, each at the significance divided by their number."""


@dataclass(frozen=True)
class Explicit:
    """Read the bound at one threshold fixed in advance (a canary is held in when it scores at least this)."""

    threshold: float


@dataclass(frozen=True)
class Split:
    """Choose the threshold on a random part of the canaries, then read the bound on the rest.

    Attributes:
        threshold_estimation_frac: The fraction of each side's canaries used to choose the threshold.
        seed: The seed of the random partition (None: drawn afresh).
    """

    threshold_estimation_frac: float = 0.5
    seed: int | None = None

    def __post_init__(self) -> None:
        if not 0 < self.threshold_estimation_frac < 1:
            raise ValueError(f"threshold_estimation_frac must be in (0, 1), got {self.threshold_estimation_frac}")


ThresholdStrategy = Bonferroni | Explicit | Split
# The default strategy of every method that takes one.
BONFERRONI = Bonferroni()


@dataclass(frozen=True)
class BootstrapParams:
    """How to bootstrap a statistic: resample both sides with replacement, report quantiles.

    With ``bias_correction`` (and ``acceleration``, from the jackknife) the
    quantiles are Efron's BCa quantiles [B. Efron, "Better bootstrap confidence
    intervals", JASA 82 (1987)]; without, the plain percentiles.

    Attributes:
        num_samples: Resamples drawn.
        quantiles: The quantiles reported, e.g. ``(0.025, 0.975)``.
        bias_correction: Correct the quantiles for the median bias of the resamples.
        acceleration: Correct them for skew too (the jackknife computes the statistic once per canary).
        seed: The seed of the resampling (None: drawn afresh).
    """

    num_samples: int = 1000
    quantiles: Sequence[float] = (0.025, 0.975)
    bias_correction: bool = True
    acceleration: bool = False
    seed: int | None = None

    def __post_init__(self) -> None:
        if self.num_samples < 1:
            raise ValueError(f"num_samples must be positive, got {self.num_samples}")
        if not all(0 < q < 1 for q in self.quantiles):
            raise ValueError(f"quantiles must be in (0, 1), got {tuple(self.quantiles)}")


Statistic = Callable[[npt.NDArray[np.float64], npt.NDArray[np.float64]], float]


def bootstrap(
    statistic: Statistic,
    held_in: npt.NDArray[np.float64],
    held_out: npt.NDArray[np.float64],
    params: BootstrapParams,
) -> npt.NDArray[np.float64]:
    """The quantiles of ``statistic`` over resamples of both sides (each sorted ascending), as ``params`` asks."""
    rng = np.random.default_rng(params.seed)
    estimate = statistic(held_in, held_out)
    # Resamples are sorted, as the auditor keeps its scores.
    samples = np.array(
        [
            statistic(np.sort(rng.choice(held_in, len(held_in))), np.sort(rng.choice(held_out, len(held_out))))
            for _ in range(params.num_samples)
        ]
    )
    levels = np.asarray(params.quantiles, dtype=np.float64)
    if params.bias_correction:
        below = (np.sum(samples < estimate) + np.sum(samples == estimate) / 2) / len(samples)
        z0 = stats.norm.ppf(np.clip(below, 1 / (2 * len(samples)), 1 - 1 / (2 * len(samples))))
        a = _acceleration(statistic, held_in, held_out) if params.acceleration else 0.0
        z = stats.norm.ppf(levels)
        levels = stats.norm.cdf(z0 + (z0 + z) / (1 - a * (z0 + z)))
    return np.asarray(np.quantile(samples, levels), dtype=np.float64)


def _acceleration(statistic: Statistic, held_in: npt.NDArray[np.float64], held_out: npt.NDArray[np.float64]) -> float:
    """Efron's acceleration from the jackknife: the skew of the leave-one-out values."""
    values = np.array(
        [statistic(np.delete(held_in, i), held_out) for i in range(len(held_in))]
        + [statistic(held_in, np.delete(held_out, i)) for i in range(len(held_out))]
    )
    spread = values.mean() - values
    denominator = 6 * np.sum(spread**2) ** 1.5
    return float(np.sum(spread**3) / denominator) if denominator > 0 else 0.0
