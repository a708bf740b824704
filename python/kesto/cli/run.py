"""A run as the command line describes it, and how a record states it."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import kesto_accounting as dp

from .. import __version__
from ..rounding import exact, shown
from ..schemes import Scheme, TruncatedPoisson

PROG = "kesto-accounting"


@dataclass(frozen=True)
class Run:
    """A run as the command line describes it: the scheme, its noise and length, and where they came from."""

    scheme: Scheme
    sigma: float | None  # None while it is being calibrated
    steps: int | None  # None while it is being calibrated
    config: dp.DiscretizationConfig
    dataset_size: int | None = None
    batch_size: int | None = None
    epochs: float | None = None

    def lines(self, grid: float) -> list[str]:
        """The run's fixed parameters, then the numerics and the version."""
        parts = [] if self.sigma is None else [f"noise multiplier {exact(self.sigma)}"]
        parts.append(self.scheme.describe())
        if self.batch_size is not None:
            parts.append(f"batch size {self.batch_size} of {self.dataset_size} records")
        elif self.dataset_size is not None and not isinstance(self.scheme, TruncatedPoisson):
            parts.append(f"{self.dataset_size} records")
        if self.steps is not None:
            epochs = self.epochs if self.epochs is not None else self._epochs_of(self.steps)
            parts.append(
                f"{self.steps} step{'' if self.steps == 1 else 's'}"
                + ("" if epochs is None else f" ({exact(epochs)} epochs)")
            )
        asked = self.config.discretization
        grid_text = f"grid {exact(grid)}"
        if grid != asked:
            grid_text += f" ({exact(asked)} asked, coarsened to stay within {self.config.max_grid_size} points)"
        return [
            ", ".join(parts),
            f"{grid_text}, tail budget {exact(self.config.tail_mass_truncation)}, {PROG} {__version__}",
        ]

    def data(self, grid: float) -> dict[str, Any]:
        return {
            "noise_multiplier": self.sigma,
            "steps": self.steps,
            "scheme": {"name": type(self.scheme).__name__, **vars(self.scheme)},
            "dataset_size": self.dataset_size,
            "batch_size": self.batch_size,
            "epochs": self.epochs,
            "discretization": self.config.discretization,
            "grid": grid,
            "tail_mass": self.config.tail_mass_truncation,
            "version": __version__,
        }

    def _epochs_of(self, steps: int) -> float | None:
        """Passes over the data that ``steps`` steps make, when the batch size is known.

        The fraction is kept (90.5258 epochs says more than 90, and ``--epochs``
        takes fractions too), rounded down at the printed precision: the record
        never claims more training than the steps give.
        """
        if self.batch_size is None or self.dataset_size is None:
            return None
        return float(shown(steps * self.batch_size / self.dataset_size, "down"))
