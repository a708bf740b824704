"""Differential-privacy accounting with privacy loss distributions."""

from typing import final

@final
class DiscretizationConfig:
    """Discretization configuration for PLD computation.

    Args:
        discretization (float): Grid spacing (default 1e-4). Smaller = tighter.
        log_mass_truncation_bound (float): Log tail mass (default -50).
        mc_resolution (float): Maximum unresolved MC mass (default 1e-5).
        mc_failure_probability (float): Failure probability of the simultaneous
            MC confidence band (default 1e-6).
    """

    def __new__(
        cls,
        discretization: float = 1e-4,
        log_mass_truncation_bound: float = -50.0,
        max_grid_size: int = 10000000,
        tail_mass_truncation: float = 1e-15,
        seed: int = 42,
        max_conv_grid: int = 32768,
        mc_resolution: float = 1e-5,
        mc_failure_probability: float = 1e-6,
    ) -> DiscretizationConfig: ...
    @property
    def discretization(self) -> float: ...
    @property
    def log_mass_truncation_bound(self) -> float: ...
    @property
    def max_grid_size(self) -> int: ...
    @property
    def max_conv_grid(self) -> int: ...
    @property
    def tail_mass_truncation(self) -> float: ...
    @property
    def seed(self) -> int: ...
    @property
    def mc_resolution(self) -> float: ...
    @property
    def mc_failure_probability(self) -> float: ...
    @property
    def resolved_num_mc_samples(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
