"""The auditor: from the attack scores of held-in and held-out canaries to privacy statements.

Its methods carry the names and arguments of jax-privacy's
``CanaryScoreAuditor``, so an audit written for one runs on the other by
changing the import; beside them, tests of the scores against the very curve a
run was accounted with (:meth:`CanaryScoreAuditor.p_value`,
:meth:`CanaryScoreAuditor.empirical_noise_multiplier`).
"""

from __future__ import annotations

import math
from collections.abc import Callable
from functools import cached_property
from typing import Any, Literal

import numpy as np
import numpy.typing as npt
from scipy import optimize, stats

from . import clopper_pearson as cp
from .accounted import AccountedRun, accounted_curve
from .one_run import epsilon_delta_p_value, fdp_rejects
from .roc import Counts, Floats, Roc, auroc, counts_at, roc_hull, tpr_at_fpr
from .strategies import BONFERRONI, Bonferroni, BootstrapParams, Explicit, Split, ThresholdStrategy, bootstrap
from .trade_off import GaussianDP, TradeOff, gaussian_epsilon, gaussian_mu

# Evaluates a statistic at thresholds: (true positives, false positives, held in, held out, level) -> values.
Evaluate = Callable[[Counts, Counts, int, int, float], Floats]
Method = Literal["clopper_pearson", "one_run_fdp"]

# The noise multipliers the empirical one is searched between, and the relative precision it is found to.
NOISE_RANGE = (1e-2, 1e4)
NOISE_PRECISION = 1e-3


class CanaryScoreAuditor:
    """Privacy audits from the attack scores of held-in and held-out canaries.

    A canary is classified as held in when its score is at least a threshold:
    give scores that are higher for held-in canaries (negate them otherwise).
    The ROC is read as its upper convex hull, as a classifier may randomize
    between two thresholds.

    Args:
        in_canary_scores: The scores of the canaries trained on.
        out_canary_scores: The scores of the canaries held out.

    Raises:
        ValueError: If either is empty, not one-dimensional, or holds a NaN or an infinity.

    Examples:
        >>> import numpy as np
        >>> from kesto.audit import CanaryScoreAuditor
        >>> auditor = CanaryScoreAuditor(np.arange(100) + 9.5, np.arange(100))
        >>> round(float(auditor.tpr_at_given_fpr(0.01)), 2), float(auditor.attack_auroc())
        (0.11, 0.595)
    """

    def __init__(self, in_canary_scores: npt.ArrayLike, out_canary_scores: npt.ArrayLike) -> None:
        self._in = _scores("in_canary_scores", in_canary_scores)
        self._out = _scores("out_canary_scores", out_canary_scores)

    @cached_property
    def roc(self) -> Roc:
        """The vertices of the ROC's upper convex hull."""
        return roc_hull(self._in, self._out)

    # --- The attack's performance -------------------------------------------------------------

    def tpr_at_given_fpr(
        self, fpr: npt.ArrayLike, *, bootstrap_params: BootstrapParams | None = None
    ) -> float | npt.NDArray[np.float64]:
        """The largest TPR at a given FPR, randomizing between two thresholds.

        Args:
            fpr: A false-positive rate in [0, 1], or an array of them.
            bootstrap_params: If given, the bootstrapped quantiles of the TPR instead (``fpr`` a scalar).

        Returns:
            The TPR (an array of the shape of ``fpr``), or the quantiles.
        """
        rates = np.asarray(fpr, dtype=np.float64)
        if not np.all((rates >= 0) & (rates <= 1)):
            raise ValueError(f"fpr must be in [0, 1], got {fpr!r}")
        if bootstrap_params is not None:
            if rates.ndim:
                raise ValueError("fpr must be a scalar when bootstrapping")
            return bootstrap(
                lambda i, o: float(tpr_at_fpr(roc_hull(i, o), rates)), self._in, self._out, bootstrap_params
            )
        result = tpr_at_fpr(self.roc, rates)
        return float(result) if result.ndim == 0 else result

    def attack_auroc(self, *, bootstrap_params: BootstrapParams | None = None) -> float | npt.NDArray[np.float64]:
        """The area under the ROC hull (or its bootstrapped quantiles)."""
        if bootstrap_params is not None:
            return bootstrap(lambda i, o: auroc(roc_hull(i, o)), self._in, self._out, bootstrap_params)
        return auroc(self.roc)

    def max_accuracy(self, *, prevalence: float | None = None, significance: float | None = None) -> float:
        """The largest accuracy of a threshold classifier.

        Args:
            prevalence: The share of held-in canaries (default: as in the scores).
            significance: If given, an upper bound that holds with probability
                ``1 - significance`` at each threshold: Clopper–Pearson upper
                bounds on both rates, each at ``significance / 2``.

        Returns:
            The accuracy, or its upper bound.
        """
        share = len(self._in) / (len(self._in) + len(self._out)) if prevalence is None else prevalence
        if not 0 <= share <= 1:
            raise ValueError(f"prevalence must be in [0, 1], got {prevalence}")
        roc = self.roc
        if significance is None:
            tpr, tnr = roc.tpr, 1 - roc.fpr
        else:
            _check_significance(significance)
            tpr = cp.upper(roc.true_positives, roc.held_in, significance / 2)
            tnr = cp.upper(roc.held_out - roc.false_positives, roc.held_out, significance / 2)
        return float(np.max(share * tpr + (1 - share) * tnr))

    # --- Lower bounds on epsilon ------------------------------------------------------------

    def epsilon_clopper_pearson(
        self,
        significance: float,
        delta: float = 0,
        one_sided: bool = True,
        *,
        threshold_strategy: ThresholdStrategy = BONFERRONI,
    ) -> float:
        """A lower bound on epsilon from Clopper–Pearson bounds on the error rates.

        An ``(epsilon, delta)``-DP mechanism has ``TPR <= e^epsilon FPR + delta``
        at every threshold (Kairouz, Oh and Viswanath 2015); with the TPR bounded
        below and the FPR above, each at ``significance / 2``, ``epsilon >=
        log((TPR_lo - delta) / FPR_hi)`` with probability ``1 - significance``
        (Jagielski, Ullman and Oprea 2020; Nasr et al. 2021). With ``one_sided``
        False, the same is read of the TNR and the FNR.

        Args:
            significance: The probability, in (0, 1), that the bound fails.
            delta: The delta of the claim, in [0, 1).
            one_sided: Read only TPR against FPR.
            threshold_strategy: How the threshold is chosen and paid for.

        Returns:
            The lower bound, >= 0.
        """
        _check_significance(significance)
        _check_delta(delta, closed=True)

        def evaluate(tp: Counts, fp: Counts, held_in: int, held_out: int, level: float) -> Floats:
            bounds = _log_ratio(cp.lower(tp, held_in, level / 2) - delta, cp.upper(fp, held_out, level / 2))
            if not one_sided:
                tn, fn = held_out - fp, held_in - tp
                other = _log_ratio(cp.lower(tn, held_out, level / 2) - delta, cp.upper(fn, held_in, level / 2))
                bounds = np.maximum(bounds, other)
            return bounds

        return max(0.0, self._best(threshold_strategy, significance, evaluate))

    def epsilon_raw_counts(
        self,
        min_count: int = 50,
        delta: float = 0,
        one_sided: bool = True,
        *,
        bootstrap_params: BootstrapParams | None = None,
    ) -> float | npt.NDArray[np.float64]:
        """An estimate of epsilon, ``log((TPR - delta) / FPR)`` on the ROC hull where ``FPR >= min_count / held_out``.

        Not a bound: no confidence is attached (bootstrapped quantiles describe the
        estimate, not the true epsilon). With ``one_sided`` False, the TNR against
        the FNR too (the hull of the scores negated, sides swapped), where the FNR
        is at least ``min_count / held_in``.
        """
        _check_delta(delta, closed=True)
        if min_count < 1:
            raise ValueError(f"min_count must be positive, got {min_count}")

        def one_side(roc: Roc) -> float:
            least = min(1.0, min_count / roc.held_out)
            fpr = np.concatenate([[least], roc.fpr[roc.fpr > least]])
            return float(np.max(_log_ratio(tpr_at_fpr(roc, fpr) - delta, fpr)))

        def estimate(held_in: Floats, held_out: Floats) -> float:
            value = one_side(roc_hull(held_in, held_out))
            if not one_sided:
                value = max(value, one_side(roc_hull(np.sort(-held_out), np.sort(-held_in))))
            return max(0.0, value)

        if bootstrap_params is not None:
            return bootstrap(estimate, self._in, self._out, bootstrap_params)
        return estimate(self._in, self._out)

    def epsilon_from_gdp(self, significance: float, delta: float, eps_tol: float = 1e-6) -> float:
        """A lower bound on epsilon through a lower bound on the Gaussian-DP parameter mu.

        A mu-GDP mechanism has ``FNR >= Phi(Phi^{-1}(1 - FPR) - mu)`` at every
        threshold (Dong, Roth and Su 2019), so ``mu >= Phi^{-1}(1 - FPR_hi) -
        Phi^{-1}(FNR_hi)`` when both rates are bounded above. Each vertex of the
        ROC hull is read at ``significance / (2K)`` per rate for ``K`` vertices
        (Bonferroni), the largest is kept, and a negative mu counts as no evidence
        (0). The epsilon at ``delta`` of that mu is returned, rounded down: a
        lower bound for Gaussian-DP mechanisms, an estimate for others.

        This is where it differs from jax-privacy's method of the same name, which
        keeps the largest ``|mu|``: at an extreme threshold one of the upper bounds
        is near 1, mu comes out strongly negative, and its absolute value would
        count as evidence where there is none. Where the largest mu is positive,
        the two agree.

        Args:
            significance: The probability, in (0, 1), that the bound fails.
            delta: The delta at which epsilon is read, in (0, 1).
            eps_tol: The precision of epsilon.

        Returns:
            The lower bound, >= 0.
        """
        _check_significance(significance)
        _check_delta(delta, closed=False)
        roc = self.roc
        level = significance / (2 * len(roc.thresholds))
        fpr_hi = cp.upper(roc.false_positives, roc.held_out, level)
        fnr_hi = cp.upper(roc.held_in - roc.true_positives, roc.held_in, level)
        with np.errstate(invalid="ignore"):
            mus = stats.norm.isf(fpr_hi) - stats.norm.ppf(fnr_hi)
        mu = float(np.max(np.nan_to_num(mus, nan=0.0, posinf=0.0, neginf=0.0), initial=0.0))
        return gaussian_epsilon(mu, delta, eps_tol)

    def epsilon_one_run(
        self,
        significance: float,
        delta: float,
        one_sided: bool = True,
        *,
        threshold_strategy: ThresholdStrategy = BONFERRONI,
    ) -> float:
        """A lower bound on epsilon from one training run (Steinke, Nasr and Jagielski 2023).

        The canaries at or above the threshold are the guesses "held in"; by
        Theorem 5.2 of "Privacy auditing with one (1) training run", the number
        of right guesses under ``(epsilon, delta)``-DP is at least what was seen
        with probability at most :func:`~kesto.audit.one_run.epsilon_delta_p_value`.
        The bound is the largest epsilon that probability rejects at the
        threshold's level, found to full precision and from below.

        Args:
            significance: The probability, in (0, 1), that the bound fails.
            delta: The delta of the claim, in [0, 1).
            one_sided: Must be True: only guesses "held in" are made.
            threshold_strategy: How the threshold is chosen and paid for.

        Returns:
            The lower bound, >= 0.
        """
        _check_significance(significance)
        _check_delta(delta, closed=True)
        _check_one_sided(one_sided)
        m = len(self._in) + len(self._out)

        def evaluate(tp: Counts, fp: Counts, held_in: int, held_out: int, level: float) -> Floats:
            # A threshold that does not reject the best epsilon so far gives no larger one: it is not searched.
            values, best = np.zeros(len(tp)), 0.0
            for i in np.argsort(fp / held_out - tp / held_in):  # the most telling thresholds first
                k, v = int(tp[i] + fp[i]), int(tp[i])
                if v and epsilon_delta_p_value(m, k, v, best, delta) <= level:
                    values[i] = best = _one_run_epsilon(m, k, v, delta, level)
            return values

        return self._best(threshold_strategy, significance, evaluate)

    def epsilon_one_run_fdp(
        self,
        significance: float,
        delta: float,
        one_sided: bool = True,
        *,
        threshold_strategy: ThresholdStrategy = BONFERRONI,
        run: AccountedRun | None = None,
    ) -> float:
        """A lower bound on epsilon from one training run, tested against whole trade-off curves.

        Without ``run``, against Gaussian-DP curves: the epsilon at ``delta`` of
        the largest mu whose curve the scores reject (the curve fitted to
        ``(epsilon, delta)``, as in Mahloujifar, Melis and Chaudhuri 2024). With
        ``run``, against the run's own accounted curves: the epsilon at ``delta``
        of the run at the empirical noise multiplier (the most private run of this
        scheme and length that the scores reject). Each is a bound within its
        family of curves. The test at each threshold is
        :func:`~kesto.audit.one_run.fdp_rejects`.

        Args:
            significance: The probability, in (0, 1), that the bound fails.
            delta: The delta at which epsilon is read, in (0, 1).
            one_sided: Must be True: only guesses "held in" are made.
            threshold_strategy: How the threshold is chosen and paid for.
            run: The accounted run whose curves are tested (default: Gaussian-DP curves).

        Returns:
            The lower bound, >= 0.
        """
        _check_significance(significance)
        _check_delta(delta, closed=False)
        _check_one_sided(one_sided)
        if run is not None:
            sigma = self.empirical_noise_multiplier(
                run, significance=significance, method="one_run_fdp", threshold_strategy=threshold_strategy
            )
            return 0.0 if math.isinf(sigma) else run.pld(sigma).epsilon_at(delta)
        low, high = 0.0, gaussian_mu(50.0, delta)
        if not self.rejects(
            GaussianDP(low + 1e-9), significance, method="one_run_fdp", threshold_strategy=threshold_strategy
        ):
            return 0.0
        while high - low > 1e-9 * high:
            middle = (low + high) / 2
            rejected = self.rejects(
                GaussianDP(middle), significance, method="one_run_fdp", threshold_strategy=threshold_strategy
            )
            low, high = (middle, high) if rejected else (low, middle)
        return gaussian_epsilon(low, delta)

    # --- Against the accounted curve --------------------------------------------------------

    def p_value(self, accounted: Any, *, threshold_strategy: ThresholdStrategy = BONFERRONI) -> float:
        """The p-value of "these scores come from a mechanism at least as private as the accounted one".

        At a threshold, with probability ``1 - a`` the true FPR and FNR lie below
        their Clopper–Pearson upper bounds at ``a / 2`` each; a mechanism as
        private as the curve ``f`` has ``FNR >= f(FPR)``, so the claim is rejected
        at level ``a`` when ``FNR_hi < f(FPR_hi)``. The p-value is the least such
        ``a`` (over the thresholds the strategy allows, ``K a`` for ``K`` hull
        vertices under Bonferroni). A PLD's curve is
        :func:`~kesto.audit.trade_off.accounted_trade_off`: never above its own,
        so a rejection of it rejects the accountant's claim.

        Args:
            accounted: The accounted ``kesto_accounting.Pld``, a dp-accounting
                event :class:`kesto.PLDAccountant` composes, or a trade-off curve
                (:class:`~kesto.audit.GaussianDP`, :class:`~kesto.audit.PiecewiseLinear`).
            threshold_strategy: How the threshold is chosen and paid for.

        Returns:
            The p-value in (0, 1]: small values contradict the accounting.

        Examples:
            >>> import numpy as np, kesto
            >>> from kesto.audit import CanaryScoreAuditor, GaussianDP
            >>> rng = np.random.default_rng(0)
            >>> auditor = CanaryScoreAuditor(rng.normal(1, 1, 5000), rng.normal(0, 1, 5000))
            >>> auditor.p_value(GaussianDP(1.0))  # the curve the scores were drawn from
            1.0
            >>> auditor.p_value(GaussianDP(0.7)) < 1e-6  # a claim of more privacy than there was
            True
        """
        curve = accounted_curve(accounted)
        if not self.rejects(curve, 1 - 1e-12, threshold_strategy=threshold_strategy):
            return 1.0
        low, high = -700.0, math.log(1 - 1e-12)
        if self.rejects(curve, math.exp(low), threshold_strategy=threshold_strategy):
            return math.exp(low)
        while high - low > 1e-9:
            middle = (low + high) / 2
            rejected = self.rejects(curve, math.exp(middle), threshold_strategy=threshold_strategy)
            low, high = (low, middle) if rejected else (middle, high)
        return math.exp(high)

    def rejects(
        self,
        accounted: Any,
        significance: float,
        *,
        method: Method = "clopper_pearson",
        threshold_strategy: ThresholdStrategy = BONFERRONI,
    ) -> bool:
        """Whether the scores reject "at least as private as ``accounted``" at ``significance``.

        Args:
            accounted: As :meth:`p_value` takes it.
            significance: The probability, in (0, 1), of rejecting a true claim.
            method: ``"clopper_pearson"``, the test of :meth:`p_value`; or
                ``"one_run_fdp"``, the one-run test
                :func:`~kesto.audit.one_run.fdp_rejects` at each threshold.
            threshold_strategy: How the threshold is chosen and paid for.

        Returns:
            True when the claim is rejected.
        """
        _check_significance(significance)
        return self._margin(accounted_curve(accounted), significance, method, threshold_strategy) > 0

    def empirical_noise_multiplier(
        self,
        run: AccountedRun,
        *,
        significance: float = 0.05,
        method: Method = "clopper_pearson",
        threshold_strategy: ThresholdStrategy = BONFERRONI,
    ) -> float:
        """The least noise multiplier at which "as private as this run" is rejected.

        The claim "as private as ``run`` with noise multiplier s" only gets
        stronger as s grows, so the rejected noise multipliers are those from
        some s' up: the scores prove, at ``significance``, that the mechanism is
        no more private than the run with s'. Above the noise multiplier the run
        used, the attack did not reach the guarantee; at or below it, the scores
        contradict the accounting. The test is :meth:`p_value`'s
        (``"clopper_pearson"``) or the one-run f-DP test (``"one_run_fdp"``);
        s' is found to a relative precision of 1e-3 and rounded up.

        Args:
            run: The accounted run, its noise left open.
            significance: The probability, in (0, 1), that the rejection is wrong.
            method: The test.
            threshold_strategy: How the threshold is chosen and paid for.

        Returns:
            s', or ``inf`` when even about 1e4 is not rejected (no evidence);
            about 1e-2 when everything from there on is rejected.
        """
        _check_significance(significance)

        def margin(sigma: float) -> float:
            return self._margin(run.curve(sigma), significance, method, threshold_strategy)

        # Bracket from 1 outward by doubling: a rejected noise multiplier above, one not rejected below.
        if margin(1.0) > 0:
            high, low = 1.0, 0.5
            while margin(low) > 0:
                if low <= NOISE_RANGE[0]:
                    return low
                high, low = low, low / 2
        else:
            low, high = 1.0, 2.0
            while margin(high) <= 0:
                if high >= NOISE_RANGE[1]:
                    return math.inf
                low, high = high, high * 2
        # Then narrow it by bisection in log scale.
        while high / low > 1 + NOISE_PRECISION:
            middle = math.sqrt(low * high)
            if margin(middle) > 0:
                high = middle
            else:
                low = middle
        return high

    # --- The threshold strategies, once for every statistic --------------------------------

    def _margin(self, curve: TradeOff, significance: float, method: Method, strategy: ThresholdStrategy) -> float:
        """How far the scores are from rejecting ``curve``: positive when they reject it."""
        m = len(self._in) + len(self._out)

        def evaluate(tp: Counts, fp: Counts, held_in: int, held_out: int, level: float) -> Floats:
            if method == "one_run_fdp":
                return fdp_rejects(m, tp + fp, tp, curve, level).astype(np.float64)
            return _curve_margin(curve, tp, fp, held_in, held_out, level)

        if method not in ("clopper_pearson", "one_run_fdp"):
            raise ValueError(f"method must be 'clopper_pearson' or 'one_run_fdp', got {method!r}")
        return self._best(strategy, significance, evaluate)

    def _best(self, strategy: ThresholdStrategy, significance: float, evaluate: Evaluate) -> float:
        """The largest value of ``evaluate`` over the thresholds ``strategy`` allows, at its level."""
        if isinstance(strategy, Bonferroni):
            roc = self.roc
            level = significance / len(roc.thresholds)
            return float(np.max(evaluate(roc.true_positives, roc.false_positives, roc.held_in, roc.held_out, level)))
        if isinstance(strategy, Explicit):
            return float(evaluate(*self._counts_at(self._in, self._out, strategy.threshold), significance)[0])
        if isinstance(strategy, Split):
            rng = np.random.default_rng(strategy.seed)
            (choose_in, read_in), (choose_out, read_out) = (
                _split(scores, strategy.threshold_estimation_frac, rng) for scores in (self._in, self._out)
            )
            roc = roc_hull(choose_in, choose_out)
            values = evaluate(roc.true_positives, roc.false_positives, roc.held_in, roc.held_out, significance)
            threshold = float(roc.thresholds[int(np.argmax(values))])
            return float(evaluate(*self._counts_at(read_in, read_out, threshold), significance)[0])
        raise TypeError(f"threshold_strategy must be Bonferroni, Explicit or Split, got {strategy!r}")

    @staticmethod
    def _counts_at(held_in: Floats, held_out: Floats, threshold: float) -> tuple[Counts, Counts, int, int]:
        at = np.array([threshold])
        return counts_at(held_in, at), counts_at(held_out, at), len(held_in), len(held_out)


def _curve_margin(curve: TradeOff, tp: Counts, fp: Counts, held_in: int, held_out: int, level: float) -> Floats:
    """How far below the curve the error rates' upper bounds lie (positive: the curve is rejected)."""
    fpr_hi = cp.upper(fp, held_out, level / 2)
    fnr_hi = cp.upper(held_in - tp, held_in, level / 2)
    return curve.beta(fpr_hi) - fnr_hi


def _one_run_epsilon(m: int, k: int, v: int, delta: float, level: float) -> float:
    """The largest epsilon whose one-run p-value is at most ``level`` (0 when none is)."""

    def excess(epsilon: float) -> float:
        return epsilon_delta_p_value(m, k, v, epsilon, delta) - level

    if v == 0 or excess(0.0) > 0:
        return 0.0
    high = 1.0
    while excess(high) <= 0:
        if high > 1e3:
            return high
        high *= 2
    root = float(optimize.brentq(excess, 0.0, high, xtol=1e-14, rtol=4 * np.finfo(float).eps))
    while root > 0 and excess(root) > 0:
        root = math.nextafter(root, 0.0)
    return root


def _log_ratio(numerator: Floats, denominator: Floats) -> Floats:
    """``log(numerator / denominator)``, -inf where the numerator is not positive."""
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(numerator > 0, np.log(numerator) - np.log(denominator), -np.inf)


def _split(scores: Floats, fraction: float, rng: np.random.Generator) -> tuple[Floats, Floats]:
    order = rng.permutation(len(scores))
    cut = round(fraction * len(scores))
    if not 0 < cut < len(scores):
        raise ValueError(f"Split: {len(scores)} scores cannot be split at {fraction}: each part needs one")
    return np.sort(scores[order[:cut]]), np.sort(scores[order[cut:]])


def _scores(name: str, values: npt.ArrayLike) -> Floats:
    try:
        scores = np.asarray(values, dtype=np.float64)
    except (TypeError, ValueError) as error:
        raise ValueError(f"{name} must be numbers: {error}") from None
    if scores.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, got shape {scores.shape}")
    if scores.size == 0:
        raise ValueError(f"{name} is empty")
    bad = ~np.isfinite(scores)
    if bad.any():
        raise ValueError(
            f"{name} holds {int(bad.sum())} values that are not finite (first at index {int(np.argmax(bad))})"
        )
    return np.sort(scores)


def _check_significance(significance: float) -> None:
    if not 0 < significance < 1:
        raise ValueError(f"significance must be in (0, 1), got {significance}")


def _check_delta(delta: float, *, closed: bool) -> None:
    if not (0 <= delta < 1 if closed else 0 < delta < 1):
        raise ValueError(f"delta must be in {'[0, 1)' if closed else '(0, 1)'}, got {delta}")


def _check_one_sided(one_sided: bool) -> None:
    if not one_sided:
        raise ValueError("one_sided must be True: the one-run audits guess only 'held in'")
