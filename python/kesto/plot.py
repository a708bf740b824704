"""Pictures of a run's privacy: delta against epsilon, and epsilon against steps.

Needs matplotlib (the ``plot`` extra); it is imported when a picture is drawn.
"""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, Optional, Union

import kesto_accounting as dp

from .curves import Curves, privacy_curves
from .schemes import Scheme

if TYPE_CHECKING:
    from matplotlib.figure import Figure

# 10 x 4 inches at 100 dots per inch: a 1000 x 400 picture.
FIGURE_SIZE = (10.0, 4.0)
DPI = 100


def plot_privacy(
    scheme: Scheme,
    noise_multiplier: float,
    steps: int,
    path: Union[str, os.PathLike[str], None] = None,
    *,
    delta: float = 1e-5,
    config: Optional[dp.DiscretizationConfig] = None,
    peer: bool = False,
    curves: Optional[Curves] = None,
) -> Figure:
    """Draw delta(epsilon) of the run and epsilon against steps; save it when ``path`` is given.

    Args:
        scheme: The sampling scheme, e.g. ``kesto.Poisson(rate=0.01)``.
        noise_multiplier: The noise multiplier of every step.
        steps: Steps of the run.
        path: Where to save the picture (PNG for a ``.png`` name); None to only return it.
        delta: The delta of the epsilon-against-steps panel.
        config: The discretization (default ``DiscretizationConfig()``).
        peer: Also draw dp-accounting's curves (see ``privacy_curves``).
        curves: Curves already computed by ``privacy_curves``, drawn instead.

    Returns:
        The matplotlib figure, 1000 x 400 pixels when saved.
    """
    try:
        from matplotlib.figure import Figure
    except ModuleNotFoundError as missing:
        raise ModuleNotFoundError(
            "pictures need matplotlib: pip install 'kesto_accounting[plot]'", name=missing.name
        ) from missing

    if curves is None:
        curves = privacy_curves(scheme, noise_multiplier, steps, delta=delta, config=config, peer=peer)
    figure = Figure(figsize=FIGURE_SIZE, dpi=DPI, layout="constrained")
    left, right = figure.subplots(1, 2)
    figure.suptitle(f"{scheme.describe()}, noise multiplier {noise_multiplier:g}")

    left.semilogy(curves.epsilons, [max(d, 1e-300) for d in curves.deltas], label="kesto")
    if curves.peer_deltas is not None:
        left.semilogy(curves.epsilons, [max(d, 1e-300) for d in curves.peer_deltas], "--", label="dp-accounting")
    left.set_xlabel("epsilon")
    left.set_ylabel("delta")
    left.set_title(f"privacy curve after {steps} steps")
    left.set_ylim(bottom=max(min(d for d in curves.deltas if d > 0) if any(d > 0 for d in curves.deltas) else 1e-12, 1e-16))
    left.grid(True, which="both", alpha=0.3)
    left.legend()

    right.plot(curves.steps, curves.step_epsilons, "o-", label="kesto")
    if curves.peer_step_epsilons is not None:
        right.plot(curves.steps, curves.peer_step_epsilons, "x--", label="dp-accounting")
    right.set_xscale("log")
    right.set_xlabel("steps")
    right.set_ylabel("epsilon")
    right.set_title(f"epsilon at delta {curves.delta:g}")
    right.grid(True, which="both", alpha=0.3)
    right.legend()

    if path is not None:
        figure.savefig(os.fspath(path), dpi=DPI)
    return figure
