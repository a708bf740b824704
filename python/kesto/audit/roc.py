"""The ROC of a membership attack: counts at every threshold, and its upper convex hull.

An attack classifies a canary as held in when its score is at least the
threshold. A classifier may also randomize between two thresholds, so the ROC
that counts is the upper convex hull of the threshold points: every statistic of
the auditor reads its vertices.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
import numpy.typing as npt

Floats = npt.NDArray[np.float64]
Counts = npt.NDArray[np.int64]


@dataclass(frozen=True)
class Roc:
    """The vertices of the upper convex hull of an attack's ROC, from (0, 0) to (1, 1).

    Attributes:
        thresholds: The threshold of each vertex (``inf`` for the first: nothing held in).
        true_positives: Held-in canaries scoring at least the threshold.
        false_positives: Held-out canaries scoring at least the threshold.
        held_in: Held-in canaries in all.
        held_out: Held-out canaries in all.
    """

    thresholds: Floats
    true_positives: Counts
    false_positives: Counts
    held_in: int
    held_out: int

    @property
    def tpr(self) -> Floats:
        return self.true_positives / self.held_in

    @property
    def fpr(self) -> Floats:
        return self.false_positives / self.held_out


def counts_at(scores: Floats, thresholds: Floats) -> Counts:
    """How many of ``scores`` (sorted ascending) are at least each threshold."""
    return (len(scores) - np.searchsorted(scores, thresholds, side="left")).astype(np.int64)


def roc_hull(held_in: Floats, held_out: Floats) -> Roc:
    """The upper convex hull of the ROC of scores sorted ascending (monotone chain over the threshold points)."""
    thresholds = np.concatenate([[np.inf], np.unique(np.concatenate([held_in, held_out]))[::-1]])
    tp, fp = counts_at(held_in, thresholds), counts_at(held_out, thresholds)
    # Exact integer cross products: points scaled by the other side's size share one grid.
    x, y = fp * len(held_in), tp * len(held_out)
    hull: list[int] = []
    for i in range(len(thresholds)):
        while len(hull) >= 2:
            a, b = hull[-2], hull[-1]
            if (int(x[b]) - int(x[a])) * (int(y[i]) - int(y[a])) - (int(y[b]) - int(y[a])) * (int(x[i]) - int(x[a])) < 0:
                break
            hull.pop()
        hull.append(i)
    keep = np.array(hull)
    return Roc(thresholds[keep], tp[keep], fp[keep], len(held_in), len(held_out))


def tpr_at_fpr(roc: Roc, fpr: npt.ArrayLike) -> Floats:
    """The largest TPR at each FPR, randomizing between two thresholds (the hull read linearly)."""
    return np.interp(np.asarray(fpr, dtype=np.float64), roc.fpr, roc.tpr)


def auroc(roc: Roc) -> float:
    """The area under the hull."""
    return float(np.sum(np.diff(roc.fpr) * (roc.tpr[1:] + roc.tpr[:-1]) / 2))
