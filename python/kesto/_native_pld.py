"""PLDs across the boundary of the package's own kernels (:mod:`kesto._native`).

A kernel returns the state a ``Pld`` pickles to, versioned and checksummed; the
module's class rebuilds it after checking every field, so users only ever hold
ordinary :class:`kesto_accounting.Pld` objects.
"""

from __future__ import annotations

from typing import Callable, cast

import kesto_accounting as dp

from . import _native


def pld_from_state(state: bytes) -> dp.Pld:
    """The ``Pld`` whose state a kernel returned."""
    # The class takes the state it pickles to; its stub leaves that call out, as users never make it.
    return cast(Callable[[bytes], dp.Pld], dp.Pld)(state)


def state_of(pld: dp.Pld) -> bytes:
    """The state of ``pld``, as a kernel takes it."""
    _, (state,) = cast(tuple[object, tuple[bytes]], pld.__reduce__())
    return state


def grid_step(pld: dp.Pld) -> float:
    """The grid step ``pld`` was really built on: the configured one, or a coarser one the grid-size limit forced."""
    return _native.pld_grid_step(state_of(pld))
