"""Differential-privacy accounting with privacy loss distributions."""

from typing import NoReturn, final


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

    def __mul__(self, count: int, /) -> Pld: ...
    def __rmul__(self, count: int, /) -> Pld: ...
    def __or__(self, other: Pld, /) -> Pld: ...

@final
class DiscretizationConfig:
    """Discretization configuration for PLD computation.

    Args:
        discretization (float): Grid spacing (default 1e-4). Smaller = tighter.
        log_mass_truncation_bound (float): Log tail mass (default -50).
        mc_resolution (float): Maximum unresolved MC mass (default 1e-5).
        mc_failure_probability (float): Failure probability of the simultaneous
            MC confidence band (default 1e-6).

    Example::

        config = dp.DiscretizationConfig(discretization=0.001)
        pld = dp.gaussian_pld(1.1, config=config)
    """

    def __new__(
        cls,
        discretization: float = 0.0001,
        log_mass_truncation_bound: float = -50.0,
        max_grid_size: int = 10000000,
        tail_mass_truncation: float = 1e-15,
        seed: int = 42,
        max_conv_grid: int = 32768,
        mc_resolution: float = 1e-05,
        mc_failure_probability: float = 1e-06,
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
    def __eq__(self, other: object, /) -> bool: ...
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

def poisson_pld(base: Pld, rate: float) -> Pld:
    """Apply plain Poisson subsampling to an existing PLD.

    Args:
        base (Pld): PLD of the base mechanism.
        rate (float): Poisson sampling probability, in (0, 1).

    Returns:
        Pld: The amplified privacy loss distribution.
    """

def truncated_poisson_gaussian_pld(
    noise_multiplier: float, rate: float, batch_size_max: int, dataset_size: int, config: DiscretizationConfig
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

def random_allocation_gaussian_pld(noise_multiplier: float, t: int, k: int, config: DiscretizationConfig) -> Pld:
    """Compute the PLD for random allocation applied to the Gaussian mechanism.

    In k-out-of-t random allocation each record is used in k steps chosen
    uniformly at random from t. Unlike Monte Carlo, this is deterministic,
    composable, and reproducible across thread counts.

    Exact for k = 1. For k > 1 the result is a valid **upper bound** rather
    than the exact k-out-of-t PLD: the t steps are split into k blocks and the
    record is placed once per block. Joint convexity of the hockey-stick
    divergence makes that an upper bound, because a uniformly random partition
    into blocks induces exactly the uniform distribution over k-subsets.

    Args:
        noise_multiplier (float): σ/Δ ratio, must be > 0.
        t (int): Steps per allocation round (number of bins), > 0.
        k (int): Steps each record participates in, in [1, t]. Values above 1
            return the block upper bound described above.
        config (DiscretizationConfig): Discretization configuration.

    Returns:
        Pld: The amplified privacy loss distribution.

    Raises:
        ValueError: If any parameter is out of range or the grid is too large.
    """

def bnb_mc_pld(gram: list[float], num_bins: int, sigma: float, config: DiscretizationConfig) -> Pld:
    """Compute the BnB PLD via Monte Carlo sampling of the dominating pair.

    Implements Algorithm 2 of the near-exact privacy amplification method for
    matrix mechanisms under balls-in-bins sampling.

    The dominating pair is P = (1/b) Σ N(m_i, σ²I), Q = N(0, σ²I), where
    the Gram matrix G captures the inner products ⟨m_i, m_j⟩.

    Args:
        gram (list[float]): Flattened row-major b×b Gram matrix.
        num_bins (int): Number of bins b.
        sigma (float): Noise multiplier σ, must be > 0.
        config (DiscretizationConfig): Discretization and Monte Carlo confidence configuration.

    Returns:
        Pld: The privacy loss distribution (asymmetric, remove + add).

    Raises:
        ValueError: If parameters or configuration are invalid.
        RuntimeError: If sampling or PLD construction encounters a numerical failure.
    """

def register_bnb_transcript_corpus(gram: list[float], num_bins: int, num_samples: int, seed: int) -> int: ...

def drop_bnb_transcript_corpus(handle: int) -> None: ...

def bnb_pld_from_transcript_handle(
    handle: int, gram: list[float], num_bins: int, sigma: float, config: DiscretizationConfig
) -> Pld: ...

def bandmf_b_min_sep_warm_mc_pld(
    strategy_coef: list[float], n_steps: int, p: float, sigma: float, config: DiscretizationConfig
) -> Pld:
    """Monte Carlo PLD for BandMF with warm-start b-min-sep subsampling

    Follows the warm-start analysis of b-min-sep sampling for banded matrix
    factorization: the likelihood ratio is exact, by a backward recursion over steps.

    Args:
        strategy_coef: First column of the BandMF strategy matrix C (length = bandwidth).
        n_steps: Total training iterations n.
        p: Per-iteration Poisson inclusion probability p (Algorithm 2), not the per-example rate p_0.
        sigma: Raw noise multiplier σ (same as BandMf noise_multiplier).
        config: Discretization and Monte Carlo confidence configuration.
    """

def register_b_min_sep_transcript_corpus(
    strategy_coef: list[float], n_steps: int, p: float, num_samples: int, seed: int
) -> int: ...

def drop_b_min_sep_transcript_corpus(handle: int) -> None: ...

def bandmf_b_min_sep_pld_from_transcript_handle(
    handle: int, strategy_coef: list[float], p: float, sigma: float, config: DiscretizationConfig
) -> Pld: ...

def mf_gaussian_pld(noise_multiplier: float, sensitivity: float, config: DiscretizationConfig) -> Pld:
    """Compute the PLD for a matrix factorization Gaussian mechanism.

    Computes the privacy guarantee for the entire MF training run as a
    single Gaussian mechanism with effective noise multiplier σ/S.

    The sensitivity S should be pre-computed based on the MF strategy
    (BandMF, BLT) and participation pattern.

    Args:
        noise_multiplier (float): Raw noise std σ (before MF). Must be positive.
        sensitivity (float): L2 sensitivity of the encoder matrix. Must be positive.
        config (DiscretizationConfig): Discretization configuration.

    Returns:
        Pld: The privacy loss distribution for the entire MF training run.

    Raises:
        ValueError: If parameters or configuration are invalid.
        RuntimeError: If PLD construction encounters a numerical failure.
    """

def max_participation_for_linear_fn(x: list[float], min_sep: int = 1, max_participations: int | None = None) -> float:
    """Solve max_u <x, u> where u respects min-sep participation.

    Uses dynamic programming (Algorithm 3, VecSens) from Choquette-Choo et al.,
    "(Amplified) Banded Matrix Factorization: A unified approach to private training".

    Args:
        x (list[float]): Vector of values to optimize over.
        min_sep (int): Minimum separation between selections (>= 1).
        max_participations (int | None): Optional upper bound on selections.

    Returns:
        float: The optimal inner product.
    """

def minsep_true_max_participations(n: int, min_sep: int, max_participations: int | None = None) -> int:
    """Maximum participations under a min-sep constraint.

    Args:
        n (int): Number of rounds.
        min_sep (int): Minimum separation between participations.
        max_participations (int | None): Optional upper bound.

    Returns:
        int: Effective maximum participations.
    """

def single_participation_sensitivity(column_norms: list[float]) -> float:
    """L2 sensitivity under single participation.

    Args:
        column_norms (list[float]): L2 norms of encoder matrix columns.

    Returns:
        float: Maximum column norm (the sensitivity).

    Raises:
        ValueError: If column_norms is empty or contains non-finite values.
    """

def banded_sensitivity(gram_diag: list[float], min_sep: int = 1, max_participations: int | None = None) -> float:
    """Exact L2 sensitivity for banded Gram matrices under min-sep participation.

    Args:
        gram_diag (list[float]): Diagonal of Gram matrix X = C^T C.
        min_sep (int): Minimum separation between participations.
        max_participations (int | None): Optional upper bound.

    Returns:
        float: The exact L2 sensitivity.

    Raises:
        ValueError: If parameters are invalid.
    """

def general_sensitivity_upper_bound(
    gram_matrix: list[float], n: int, min_sep: int = 1, max_participations: int | None = None
) -> float:
    """Upper bound on L2 sensitivity for general Gram matrices.

    Args:
        gram_matrix (list[float]): Flattened row-major Gram matrix X = C^T C.
        n (int): Matrix dimension.
        min_sep (int): Minimum separation between participations.
        max_participations (int | None): Optional upper bound.

    Returns:
        float: An upper bound on the L2 sensitivity.

    Raises:
        ValueError: If parameters are invalid.
    """

def fixed_epoch_sensitivity(gram_matrix: list[float], n: int, epochs: int) -> float:
    """L2 sensitivity under fixed-epoch participation.

    Args:
        gram_matrix (list[float]): Flattened row-major Gram matrix X = C^T C.
        n (int): Matrix dimension (total rounds).
        epochs (int): Number of epochs (must divide n).

    Returns:
        float: The L2 sensitivity under fixed-epoch participation.

    Raises:
        ValueError: If parameters are invalid.
    """

def blt_sensitivity_squared(buf_decay: list[float], output_scale: list[float], n: int) -> float:
    """Sensitivity squared for a BLT strategy matrix.

    Uses the method of Lemma 5.3 of the BLT paper: the squared norm of the first
    column, summed in closed form as a geometric series for every pair of buffers.

    Args:
        buf_decay (list[float]): Decay factors for each buffer, each in (0, 1).
        output_scale (list[float]): Scale factors for each buffer.
        n (float): Number of iterations (use float('inf') for asymptotic).

    Returns:
        float: The sensitivity squared.

    Raises:
        ValueError: If parameters are invalid.
    """

def toeplitz_minsep_sensitivity_squared(
    strategy_coef: list[float], n: int, min_sep: int = 1, max_participations: int | None = None
) -> float:
    """Sensitivity squared for a Toeplitz matrix under min-sep participation.

    Implements BSR Theorem 2 closed-form for non-negative, non-increasing
    Toeplitz coefficients.

    Args:
        strategy_coef (list[float]): Toeplitz coefficients (non-negative, non-increasing).
        n (int): Matrix dimension (total rounds).
        min_sep (int): Minimum separation between participations (>= 1).
        max_participations (int | None): Optional upper bound.

    Returns:
        float: The sensitivity squared.

    Raises:
        ValueError: If parameters are invalid.
    """

def lambda_cgd_sensitivity_squared(
    lambda_: float, n_steps: int, min_sep: int = 1, max_participations: int | None = None, momentum: float = 0.0
) -> float:
    """Squared L2 sensitivity of the DP-λCGD strategy matrix.

    Uses the closed-form expression completed in Appendix C, equation (16) of the
    DP-λCGD paper (first version). With momentum β > 0 the value is computed from
    momentum-aware column inner products.

    The earliest pattern (steps 0, b, 2b, ...) is provably the worst when
    λ + β <= 1 (always without momentum), and its value is returned. Otherwise
    the result is an upper bound on the maximum over all min-separated
    patterns, which in every case checked by brute force equals the earliest
    pattern's value.

    Args:
        lambda_ (float): Correlation coefficient in [0, 1). λ=0 is DP-SGD.
        n_steps (int): Total number of training steps.
        min_sep (int): Minimum separation between participations (>= 1).
        max_participations (int | None): Optional upper bound on participations.
        momentum (float): Optimizer momentum β in [0, 1). Default 0.

    Returns:
        float: The squared L2 sensitivity.

    Raises:
        ValueError: If parameters are invalid.
    """

def lambda_cgd_normalized_sensitivity_squared(
    lambda_: float, n_steps: int, min_sep: int = 1, max_participations: int | None = None, momentum: float = 0.0
) -> float:
    """Squared L2 sensitivity of the column-normalized DP-λCGD.

    Column normalization: C̃_λ = C_λ · D⁻¹ where D = diag(‖C_λ[:,j]‖).
    For single participation (k=1), always returns 1.0.
    The normalized matrix is covered by Lemma 8, equation (12) of the current
    version of the DP-λCGD paper, not by its Toeplitz-only Theorem 1.

    Without momentum (or with λ = 0) the earliest pattern is provably the
    worst and the result is the exact maximum. With both λ and β > 0 a later
    pattern can be worse, and the result is an upper bound on the maximum
    over all min-separated patterns; in the cases checked by brute force it
    lies at most 1e-5 (relative) above that maximum.

    Args:
        lambda_ (float): Correlation coefficient in [0, 1).
        n_steps (int): Total number of training steps.
        min_sep (int): Minimum separation between participations (>= 1).
        max_participations (int | None): Optional upper bound on participations.
        momentum (float): Optimizer momentum β in [0, 1). Default 0.

    Returns:
        float: The squared L2 sensitivity of the column-normalized matrix.

    Raises:
        ValueError: If parameters are invalid.
    """

def lambda_cgd_max_column_norm(lambda_: float, n_steps: int) -> float:
    """Max column L2 norm of the DP-λCGD strategy matrix.

    The first column has the largest norm: sqrt((1 - λ^{2n}) / (1 - λ²)).

    Args:
        lambda_ (float): Correlation coefficient in [0, 1).
        n_steps (int): Total number of steps.

    Returns:
        float: The max column L2 norm.

    Raises:
        ValueError: If parameters are invalid.
    """

def lambda_cgd_gram_matrix(
    lambda_: float,
    n_steps: int,
    min_sep: int = 1,
    max_participations: int | None = None,
    normalized: bool = True,
    momentum: float = 0.0,
) -> list[float]:
    """Compute the BnB Gram matrix for DP-λCGD.

    For the BnB dominating pair, computes G_{ij} = ⟨m_i, m_j⟩ where
    m_i = Σ_{epoch} m^β_{b·epoch+i} (momentum-accumulated columns,
    or normalized C̃_λ).

    Args:
        lambda_ (float): Correlation coefficient in [0, 1).
        n_steps (int): Total steps (= bins_per_epoch × num_epochs).
        min_sep (int): Bins per epoch (= b).
        max_participations (int | None): Number of epochs. None infers.
        normalized (bool): Whether to use column-normalized matrix.
        momentum (float): Optimizer momentum β in [0, 1). Default 0.

    Returns:
        list[float]: Flattened row-major b×b Gram matrix.

    Raises:
        ValueError: If parameters are invalid.
    """

def lambda_cgd_gram_matrix_lr(
    lambda_: float,
    momentum: float,
    n_steps: int,
    min_sep: int,
    max_participations: int | None,
    normalized: bool,
    lr_weights: list[float],
) -> NoReturn:
    """Compatibility tombstone for LR-weighted DP-λCGD accounting.

    Kesto's deployed λ-CGD mechanism does not apply LR weights to its
    encoder/noise path, so this function always raises ``ValueError``.  It is
    retained temporarily to give old callers a migration error.

    Args:
        lambda_ (float): Correlation coefficient in [0, 1).
        momentum (float): Optimizer momentum β in [0, 1).
        n_steps (int): Total steps (= bins_per_epoch × num_epochs).
        min_sep (int): Bins per epoch (= b).
        max_participations (int | None): Number of epochs. None infers.
        normalized (bool): Whether to use column-normalized matrix.
        lr_weights (list[float]): Per-step LR weights, length = n_steps.

    Raises:
        ValueError: Always; omit the schedule and recalibrate, or use BandMF/BLT.
    """

def bisr_sensitivity_squared(
    coefficients: list[float],
    n_steps: int,
    min_sep: int = 1,
    max_participations: int | None = None,
    momentum: float = 0.0,
) -> float:
    """Squared L2 sensitivity upper bound for BISR under min-sep participation.

    Args:
        coefficients (list[float]): Banded C^{-1} coefficients [c̃_0, ..., c̃_{p-1}].
        n_steps (int): Total number of training steps.
        min_sep (int): Minimum separation between participations.
        max_participations (int | None): Optional upper bound.
        momentum (float): Optimizer momentum β in [0, 1). Default 0.

    Returns:
        float: The squared L2 sensitivity upper bound. Exact when the effective
            forward coefficients are non-negative and non-increasing.
    """

def bisr_normalized_sensitivity_squared(
    coefficients: list[float],
    n_steps: int,
    min_sep: int = 1,
    max_participations: int | None = None,
    momentum: float = 0.0,
) -> float:
    """Squared L2 sensitivity upper bound for column-normalized BISR.

    Args:
        coefficients (list[float]): Banded C^{-1} coefficients.
        n_steps (int): Total number of training steps.
        min_sep (int): Minimum separation between participations.
        max_participations (int | None): Optional upper bound.
        momentum (float): Optimizer momentum β in [0, 1). Default 0.

    Returns:
        float: A conservative squared L2 sensitivity upper bound for the
            column-normalized matrix.
    """

def bisr_gram_matrix(
    coefficients: list[float],
    n_steps: int,
    min_sep: int = 1,
    max_participations: int | None = None,
    normalized: bool = True,
    momentum: float = 0.0,
) -> list[float]:
    """BnB Gram matrix for BISR with optional momentum.

    Args:
        coefficients (list[float]): Banded C^{-1} coefficients.
        n_steps (int): Total steps.
        min_sep (int): Bins per epoch (= b).
        max_participations (int | None): Number of epochs. None infers.
        normalized (bool): Whether to use column-normalized matrix.
        momentum (float): Optimizer momentum β in [0, 1). Default 0.

    Returns:
        list[float]: Flattened row-major b×b Gram matrix.
    """

def bisr_gram_matrix_lr(
    coefficients: list[float],
    momentum: float,
    n_steps: int,
    min_sep: int,
    max_participations: int | None,
    normalized: bool,
    lr_weights: list[float],
) -> NoReturn:
    """Compatibility tombstone for LR-weighted BISR accounting.

    Kesto's deployed BISR mechanism does not apply LR weights to its
    encoder/noise path, so this function always raises ``ValueError``. It is
    retained temporarily to give old callers a migration error.

    Args:
        coefficients (list[float]): Banded C^{-1} coefficients.
        momentum (float): Optimizer momentum β in [0, 1).
        n_steps (int): Total steps.
        min_sep (int): Bins per epoch.
        max_participations (int | None): Number of epochs.
        normalized (bool): Whether to use column-normalized matrix.
        lr_weights (list[float]): Per-step LR weights, length = n_steps.

    Raises:
        ValueError: Always; omit the schedule and recalibrate, or use BandMF/BLT.
    """

def toeplitz_gram_matrix(
    strategy_coef: list[float],
    n_steps: int,
    min_sep: int = 1,
    max_participations: int | None = None,
    normalized: bool = True,
) -> list[float]:
    """BnB Gram matrix for a banded Toeplitz strategy (known forward coefficients).

    For BandMF/BLT where the optimized strategy coefficients are known directly.

    Args:
        strategy_coef (list[float]): Toeplitz strategy coefficients.
        n_steps (int): Total steps.
        min_sep (int): Bins per epoch.
        max_participations (int | None): Number of epochs.
        normalized (bool): Whether to column-normalize.

    Returns:
        list[float]: Flattened row-major b×b Gram matrix.
    """

def bisr_strategy_coefficients(coefficients: list[float], n: int) -> list[float]:
    """Compute BISR strategy coefficients from inverse coefficients.

    Args:
        coefficients (list[float]): Inverse coefficients [c̃_0, ..., c̃_{p-1}].
        n (int): Number of entries to compute.

    Returns:
        list[float]: First n entries of column 0 of the strategy matrix.

    Raises:
        ValueError: If coefficients are invalid or n is zero.
    """

def adaclip_sensitivity(noise_multiplier: float, quantile_noise_std: float, num_groups: int = 1) -> float:
    """Compute the combined sensitivity for adaptive clipping.

    When using both gradient clipping (noise multiplier ``z``) and ``K``
    independent noisy quantile estimators (each with std ``σ_b``), the
    combined L2 sensitivity is:

    ``z̃ = sqrt(1/z² + K/(4·σ_b²))``

    Args:
        noise_multiplier (float): Gradient noise multiplier z.
        quantile_noise_std (float): Std of noise added to the quantile estimator σ_b.
        num_groups (int): Number of independent quantile queries (default 1).

    Returns:
        float: The combined L2 sensitivity z̃.
    """
