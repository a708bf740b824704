"""Differential-privacy accounting with privacy loss distributions."""

from typing import final

@final
class Pld:
    """An opaque Privacy Loss Distribution (PLD).

    Created by mechanism/amplification functions. Supports privacy metric
    queries, composition, and self-composition (repetition).

    Example::

        import kesto.accounting as dp
        pld = dp.gaussian_pld(1.1)
        print(pld.epsilon_at(1e-5))
        composed = pld.self_compose(1000)
        print(composed.epsilon_at(1e-5))
    """

    @property
    def infinity_mass(self) -> float:
        """Worst-case infinity mass over both adjacency types.

        ``delta_at(ε)`` is always ≥ ``infinity_mass``; equality means the
        configured tail-truncation budget is exhausted and the true δ may be
        smaller.
        """

    @property
    def mc_failure_probability(self) -> float:
        """Failure probability of the Monte Carlo confidence event.

        Zero for analytic PLDs. This probability is statistical metadata and is
        distinct from the mechanism's DP delta.
        """

    @property
    def mc_confidence(self) -> float:
        """Confidence level of the Monte Carlo PLD bound."""

    @property
    def mc_resolution(self) -> float:
        """Unresolved Monte Carlo mass in delta units.

        Zero for analytic PLDs.
        """

    def epsilon_at(self, delta: float) -> float:
        """Smallest epsilon achieving (epsilon, delta)-DP.

        Args:
            delta (float): Failure probability (typically 1e-5 to 1e-7).

        Returns:
            float: Epsilon value. Monte Carlo PLDs return infinity when
                ``delta`` is at or below their reported unresolved mass.
        """

    def delta_at(self, epsilon: float) -> float:
        """Smallest delta achieving (epsilon, delta)-DP.

        Always returns at least ``infinity_mass``; if the returned value equals
        ``infinity_mass``, the tail-truncation budget is exhausted and the true
        δ may be smaller than what is reported.

        Args:
            epsilon (float): Privacy budget. Must be >= 0.

        Returns:
            float: Delta value.
        """

    def advantage(self) -> float:
        """Total-variation advantage.

        Returns:
            float: Advantage in [0, 1]. Lower is more private.
        """

    def beta_at(self, alpha: float) -> float:
        """Type-II error (beta) at a given Type-I error (alpha).

        Args:
            alpha (float): Type-I error rate in [0, 1].

        Returns:
            float: Beta value in [0, 1].
        """

    def risk_at(self, prior: float) -> float:
        """Bayes risk under an optimal adversary.

        Args:
            prior (float): Prior probability (typically 0.5).

        Returns:
            float: Risk value in [0, 0.5].
        """

    def compose(self, other: Pld) -> Pld:
        """Compose this PLD with another PLD.

        Returns a new PLD representing the composition (running both
        mechanisms sequentially).

        Args:
            other (Pld): The other PLD to compose with.

        Returns:
            Pld: Composed PLD.

        Raises:
            ValueError: If the PLDs have incompatible discretizations or types.
            RuntimeError: If composition encounters an invalid internal state.
        """

    def self_compose(self, count: int) -> Pld:
        """Compose this PLD with itself `count` times (homogeneous repetition).

        Equivalent to running the same mechanism `count` times.

        Args:
            count (int): Repetition count. Must be > 0.

        Raises:
            ValueError: If count is not positive.
            OverflowError: If count exceeds 2**32 - 1.
            RuntimeError: If exact composition exceeds the bounded FFT size.

        Returns:
            Pld: Self-composed PLD.
        """

    def __mul__(self, count: int) -> Pld: ...
    def __rmul__(self, count: int) -> Pld: ...
    def __or__(self, other: Pld) -> Pld: ...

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

def gaussian_pld(noise_multiplier: float, config: DiscretizationConfig) -> Pld:
    """Compute the PLD for a Gaussian mechanism.

    Args:
        noise_multiplier (float): σ/Δ ratio, must be > 0.
        config (DiscretizationConfig): Discretization configuration.

    Returns:
        Pld: The privacy loss distribution.

    Raises:
        ValueError: If parameters or configuration are invalid.
        RuntimeError: If PLD construction encounters a numerical failure.
    """

def eps_delta_pld(epsilon: float, delta: float, config: DiscretizationConfig) -> Pld:
    """Compute the PLD for an (epsilon, delta)-mechanism.

    Args:
        epsilon (float): Privacy loss, >= 0.
        delta (float): Failure probability, in [0, 1].
        config (DiscretizationConfig): Discretization configuration.

    Returns:
        Pld: The privacy loss distribution.

    Raises:
        ValueError: If parameters or configuration are invalid.
        RuntimeError: If PLD construction encounters a numerical failure.
    """

def identity_pld(config: DiscretizationConfig) -> Pld:
    """Compute the PLD for the identity (zero-privacy-loss) mechanism.

    Args:
        config (DiscretizationConfig): Discretization configuration.

    Returns:
        Pld: The identity PLD (neutral element for composition).

    Raises:
        ValueError: If configuration is invalid.
        RuntimeError: If PLD construction encounters a numerical failure.
    """

def non_private_pld(config: DiscretizationConfig) -> Pld:
    """Compute the PLD for a non-private mechanism (ε = ∞, δ = 1).

    Args:
        config (DiscretizationConfig): Discretization configuration.

    Returns:
        Pld: A PLD with all mass at +∞ (composition annihilator).
    """

# Analytic sampling amplification

def poisson_pld(base: Pld, rate: float) -> Pld:
    """Apply plain Poisson subsampling to an existing PLD.

    Args:
        base (Pld): PLD of the base mechanism.
        rate (float): Poisson sampling probability, in (0, 1).

    Returns:
        Pld: The amplified privacy loss distribution.
    """

def truncated_poisson_gaussian_pld(
    noise_multiplier: float,
    rate: float,
    batch_size_max: int,
    dataset_size: int,
    config: DiscretizationConfig,
) -> Pld:
    """Compute the PLD for a truncated Poisson-subsampled Gaussian mechanism.

    This is the actual sampling used in production DP-SGD. Unlike standard
    Poisson (variable batch), truncated capping at batch_size_max gives
    predictable memory usage.

    Args:
        noise_multiplier (float): σ/Δ ratio, must be > 0.
        rate (float): Poisson sampling probability, in (0, 1].
        batch_size_max (int): Maximum batch size.
        dataset_size (int): Total dataset size.
        config (DiscretizationConfig): Discretization configuration.

    Returns:
        Pld: The amplified privacy loss distribution.
    """

def parallel_poisson_gaussian_pld(
    noise_multiplier: float, rate: float, microbatches: int, config: DiscretizationConfig
) -> Pld:
    """Compute the PLD for a parallel Poisson-subsampled Gaussian mechanism.

    Models summing multiple independent Poisson samples before adding noise once.
    Use cases: gradient accumulation (m microbatches) or parallel workers (K workers).

    Args:
        noise_multiplier (float): σ/Δ ratio, must be > 0.
        rate (float): Poisson sampling probability, in (0, 1].
        microbatches (int): Number of independent samples, > 0.
        config (DiscretizationConfig): Discretization configuration.

    Returns:
        Pld: The amplified privacy loss distribution.
    """
