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
    """The upper convex hull of the ROC of scores sorted ascending.

    Points that turn the wrong way (or not at all) between their neighbours lie
    on or below the chord joining them, so none is a vertex: all are dropped at
    once, until every turn is convex.
    """
    thresholds = np.concatenate([[np.inf], np.unique(np.concatenate([held_in, held_out]))[::-1]])
    tp, fp = counts_at(held_in, thresholds), counts_at(held_out, thresholds)
    # Points scaled by the other side's size share one integer grid.
    x, y = fp * len(held_in), tp * len(held_out)
    keep = np.arange(len(thresholds))
    while len(keep) > 2:
        a, b, c = keep[:-2], keep[1:-1], keep[2:]
        convex = _turns_right(x[b] - x[a], y[b] - y[a], x[c] - x[a], y[c] - y[a])
        if convex.all():
            break
        keep = np.concatenate([keep[:1], b[convex], keep[-1:]])
    return Roc(thresholds[keep], tp[keep], fp[keep], len(held_in), len(held_out))


def _turns_right(dx1: Counts, dy1: Counts, dx2: Counts, dy2: Counts) -> npt.NDArray[np.bool_]:
    """Whether (dx2, dy2) lies strictly clockwise of (dx1, dy1): the sign of their cross product, exactly."""
    cross = dx1.astype(np.float64) * dy2 - dy1.astype(np.float64) * dx2
    scale = np.abs(dx1.astype(np.float64) * dy2) + np.abs(dy1.astype(np.float64) * dx2)
    # Products of counts may pass 2^53: signs too close to call in floating point are taken in whole numbers.
    close = np.abs(cross) <= 1e-9 * scale
    for i in np.flatnonzero(close):
        cross[i] = int(dx1[i]) * int(dy2[i]) - int(dy1[i]) * int(dx2[i])
    return cross < 0


def tpr_at_fpr(roc: Roc, fpr: npt.ArrayLike) -> Floats:
    """The largest TPR at each FPR, randomizing between two thresholds (the hull read linearly)."""
    return np.interp(np.asarray(fpr, dtype=np.float64), roc.fpr, roc.tpr)


def auroc(roc: Roc) -> float:
    """The area under the hull."""
    return float(np.sum(np.diff(roc.fpr) * (roc.tpr[1:] + roc.tpr[:-1]) / 2))
