"""The picture of an audit: the attack's ROC with its confidence region, over the accounted curve.

Needs matplotlib (the ``plot`` extra); it is imported when a picture is drawn.
"""

from __future__ import annotations

import os
from typing import TYPE_CHECKING

import numpy as np

import kesto_accounting as dp

from .. import __version__
from ..plot import DPI, _figure_class
from ..rounding import exact
from . import clopper_pearson as cp
from .auditor import CanaryScoreAuditor
from .trade_off import accounted_trade_off

if TYPE_CHECKING:
    from matplotlib.figure import Figure

FIGURE_SIZE = (6.0, 6.0)
# On log axes, rates of zero are drawn at this floor.
SMALLEST_RATE = 1e-6


def plot_audit(
    auditor: CanaryScoreAuditor,
    path: str | os.PathLike[str] | None = None,
    *,
    pld: dp.Pld | None = None,
    significance: float = 0.05,
    delta: float = 1e-5,
    log_axes: bool = False,
) -> Figure:
    """Draw the attack's ROC hull, its confidence region, and the accounted curve above which it may not go.

    Each vertex of the hull is drawn with its Clopper–Pearson box (both rates at
    ``significance / (2K)`` for ``K`` vertices, so all boxes hold at once with
    probability ``1 - significance``). The accounted curve is ``1 - f(alpha)``
    for the PLD's trade-off curve ``f``: a box wholly above it contradicts the
    accounting.

    Args:
        auditor: The scores.
        path: Where to save the picture (format from the suffix); None to only return it.
        pld: The accounted PLD, if any.
        significance: The probability that some box misses its true rates.
        delta: The delta of the accounted epsilon in the legend.
        log_axes: Log scales on both axes, to read the low false-positive rates.

    Returns:
        The matplotlib figure, 600 x 600 pixels when saved.

    Raises:
        ModuleNotFoundError: Without matplotlib.
        OSError: If the picture cannot be written to ``path``.

    Examples:
        >>> import numpy as np
        >>> from kesto.audit import CanaryScoreAuditor
        >>> from kesto.audit.plot import plot_audit
        >>> figure = plot_audit(CanaryScoreAuditor(np.arange(100) + 9.5, np.arange(100)))
        >>> figure.axes[0].get_xlabel()
        'false-positive rate (alpha)'
    """
    Figure = _figure_class()
    from matplotlib.patches import Rectangle

    figure = Figure(figsize=FIGURE_SIZE, dpi=DPI, layout="constrained")
    axes = figure.subplots()
    roc = auditor.roc
    level = significance / (2 * len(roc.thresholds))
    fpr_lo, fpr_hi = (
        cp.lower(roc.false_positives, roc.held_out, level),
        cp.upper(roc.false_positives, roc.held_out, level),
    )
    tpr_lo, tpr_hi = cp.lower(roc.true_positives, roc.held_in, level), cp.upper(roc.true_positives, roc.held_in, level)
    floor = SMALLEST_RATE if log_axes else 0.0
    for x0, x1, y0, y1 in zip(fpr_lo, fpr_hi, tpr_lo, tpr_hi, strict=True):
        x0, y0 = max(x0, floor), max(y0, floor)
        axes.add_patch(Rectangle((x0, y0), x1 - x0, y1 - y0, color="tab:blue", alpha=0.15, linewidth=0))
    axes.plot(
        np.maximum(roc.fpr, floor),
        np.maximum(roc.tpr, floor),
        "o-",
        color="tab:blue",
        markersize=3,
        label=f"attack ROC (hull), {exact(1 - significance)} boxes",
    )
    if pld is not None:
        curve = accounted_trade_off(pld)
        alphas = np.geomspace(SMALLEST_RATE, 1, 400) if log_axes else np.linspace(0, 1, 400)
        axes.plot(
            alphas,
            1 - curve.beta(alphas),
            color="black",
            label=f"accounted: 1 - beta, epsilon {pld.epsilon_at(delta):.3g} at delta {exact(delta)}",
        )
    axes.plot([floor or 0, 1], [floor or 0, 1], ":", color="gray", linewidth=0.8)
    if log_axes:
        axes.set_xscale("log")
        axes.set_yscale("log")
    axes.set_xlabel("false-positive rate (alpha)")
    axes.set_ylabel("true-positive rate (1 - beta)")
    axes.set_title(f"{roc.held_in} held-in, {roc.held_out} held-out canaries")
    axes.grid(True, which="both", alpha=0.3)
    axes.legend(loc="lower right", fontsize="small")
    figure.supxlabel(f"kesto-accounting {__version__}", fontsize="small")
    if path is not None:
        figure.savefig(os.fspath(path), dpi=DPI)
    return figure
