"""Pictures of a run's privacy: delta against epsilon, and epsilon against steps.

Needs matplotlib (the ``plot`` extra); it is imported when a picture is drawn.
"""

from __future__ import annotations

import math
import os
from typing import TYPE_CHECKING

import kesto_accounting as dp

from . import __version__
from .curves import Curves, privacy_curves
from .extras import needs_extra
from .rounding import exact, shown
from .schemes import Scheme

if TYPE_CHECKING:
    from matplotlib.figure import Figure

# 10 x 4 inches at 100 dots per inch: a 1000 x 400 picture; 1000 x 600 with the
# peer's curves, whose differences from ours take a row of their own.
FIGURE_SIZE = (10.0, 4.0)
PEER_FIGURE_SIZE = (10.0, 6.0)
DPI = 100
# Deltas are drawn on a log scale, which has no zero: the curves end where delta reaches it.
# Below the smallest delta drawn the axis leaves this share of its decades as room.
LOG_MARGIN = 0.05


def plot_privacy(
    scheme: Scheme,
    noise_multiplier: float,
    steps: int,
    path: str | os.PathLike[str] | None = None,
    *,
    delta: float = 1e-5,
    config: dp.DiscretizationConfig | None = None,
    peer: bool = False,
    curves: Curves | None = None,
) -> Figure:
    """Draw delta(epsilon) of the run and epsilon against steps; save it when ``path`` is given.

    The run's epsilon at ``delta`` is marked on the delta curve, and the caption
    states that the curves are upper bounds, the grid they were computed on and
    the version. With the peer's curves, a second row shows how far ours lie
    from them, which the top row cannot show where the curves overlap.

    Args:
        scheme: The sampling scheme, e.g. ``kesto.Poisson(rate=0.01)``.
        noise_multiplier: The noise multiplier of every step.
        steps: Steps of the run.
        path: Where to save the picture (its format from the name's suffix, PNG
            without one); None to only return it.
        delta: The delta of the epsilon-against-steps panel and of the marker.
        config: The discretization (default ``DiscretizationConfig()``).
        peer: Also draw dp-accounting's curves (see ``privacy_curves``).
        curves: Curves already computed by ``privacy_curves``, drawn instead.

    Returns:
        The matplotlib figure: 1000 x 400 pixels when saved, 1000 x 600 with the peer's curves.

    Raises:
        ModuleNotFoundError: Without matplotlib (or dp-accounting, for ``peer``).
        OSError: If the picture cannot be written to ``path``.

    Examples:
        >>> import kesto, kesto.accounting as dp
        >>> figure = kesto.plot_privacy(kesto.Poisson(0.02), 1.2, 50, config=dp.DiscretizationConfig(1e-3))
        >>> "upper bound" in figure.get_supxlabel()
        True
        >>> [int(inches * figure.dpi) for inches in figure.get_size_inches()]
        [1000, 400]
    """
    Figure = _figure_class()
    if curves is None:
        curves = privacy_curves(scheme, noise_multiplier, steps, delta=delta, config=config, peer=peer)
    with_peer = curves.peer_deltas is not None and curves.peer_step_epsilons is not None
    figure = Figure(figsize=PEER_FIGURE_SIZE if with_peer else FIGURE_SIZE, dpi=DPI, layout="constrained")
    if with_peer:
        (left, right), (left_gap, right_gap) = figure.subplots(2, 2, sharex="col", height_ratios=[2.2, 1])
    else:
        left, right = figure.subplots(1, 2)
    figure.suptitle(f"{scheme.describe()}, noise multiplier {exact(noise_multiplier)}")
    figure.supxlabel(
        f"kesto upper bounds (every rounding toward more privacy loss), grid {exact(curves.grid)}, "
        f"kesto-accounting {__version__}",
        fontsize="small",
    )

    epsilon = curves.step_epsilons[-1]
    drawn = [curves.deltas, *([] if curves.peer_deltas is None else [curves.peer_deltas])]
    left.semilogy(curves.epsilons, _positive(curves.deltas), label="kesto")
    if curves.peer_deltas is not None:
        left.semilogy(curves.epsilons, _positive(curves.peer_deltas), "--", label="dp-accounting")
    if math.isfinite(epsilon):
        left.plot(
            [epsilon],
            [curves.delta],
            "o",
            color="black",
            label=f"epsilon {shown(epsilon, 'up')} at delta {exact(curves.delta)}",
        )
    left.set_ylabel("delta")
    left.set_title(f"privacy curve after {steps} steps")
    # Down to the smallest delta drawn, whatever the autoscale chose: the whole curve stays in view.
    smallest = min([d for deltas in drawn for d in deltas if d > 0] + [curves.delta])
    decades = max(math.log10(left.get_ylim()[1] / smallest), 1.0)
    left.set_ylim(bottom=smallest / 10 ** (LOG_MARGIN * decades))
    left.grid(True, which="both", alpha=0.3)
    left.legend()

    right.plot(curves.steps, curves.step_epsilons, "o-", label="kesto")
    if curves.peer_step_epsilons is not None:
        right.plot(curves.steps, curves.peer_step_epsilons, "x--", label="dp-accounting")
    right.set_xscale("log")
    right.set_ylabel("epsilon")
    right.set_title(f"epsilon at delta {exact(curves.delta)}")
    right.grid(True, which="both", alpha=0.3)
    right.legend()

    if with_peer:
        assert curves.peer_deltas is not None and curves.peer_step_epsilons is not None
        pairs = [
            (e, d / p - 1) for e, d, p in zip(curves.epsilons, curves.deltas, curves.peer_deltas, strict=True) if p > 0
        ]
        left_gap.plot([e for e, _ in pairs], [g for _, g in pairs], color="black")
        left_gap.set_ylabel("kesto / dp-accounting - 1")
        right_gap.plot(
            curves.steps,
            [k - p for k, p in zip(curves.step_epsilons, curves.peer_step_epsilons, strict=True)],
            "o-",
            color="black",
        )
        right_gap.set_ylabel("kesto - dp-accounting")
        for axes in (left_gap, right_gap):
            axes.axhline(0.0, color="gray", linewidth=0.8)
            axes.grid(True, which="both", alpha=0.3)
        left_gap.set_xlabel("epsilon")
        right_gap.set_xlabel("steps")
    else:
        left.set_xlabel("epsilon")
        right.set_xlabel("steps")

    if path is not None:
        figure.savefig(os.fspath(path), dpi=DPI)
    return figure


def _positive(deltas: list[float]) -> list[float]:
    """The deltas a log scale can draw; zero becomes NaN, where the line ends."""
    return [d if d > 0 else math.nan for d in deltas]


def picture_formats() -> set[str]:
    """The file suffixes a picture can be saved as (without the dot).

    Returns:
        The suffixes matplotlib can write, such as ``"png"``, ``"pdf"`` and ``"svg"``.

    Raises:
        ModuleNotFoundError: Without matplotlib.

    Examples:
        >>> from kesto.plot import picture_formats
        >>> {"png", "pdf", "svg"} <= picture_formats()
        True
    """
    _figure_class()
    from matplotlib.backend_bases import FigureCanvasBase

    return set(FigureCanvasBase.get_supported_filetypes())


def _figure_class() -> type[Figure]:
    with needs_extra("kesto.plot_privacy", "plot"):
        from matplotlib.figure import Figure
    return Figure
