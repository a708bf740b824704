"""kesto: differential-privacy accounting with privacy loss distributions.

``import kesto.accounting as dp`` gives the extension module (PLDs, mechanisms,
amplification, matrix-factorization sensitivities). This package adds what is
built from it: sampling schemes as values (:class:`Poisson` and friends), noise
calibration (:mod:`kesto.calibrate`), balanced composition of many PLDs
(:func:`compose_all`), the Poisson-subsampled Gaussian discretized once from its
exact curves (:func:`poisson_gaussian_pld`), privacy curves (:func:`privacy_curves`),
epsilon read with the reason when it is infinite (:func:`epsilon_at`), an
accountant for dp-accounting's ``DpEvent`` objects
(:class:`PLDAccountant`, needs the ``peer`` extra), pictures
(:func:`plot_privacy`, needs the ``plot`` extra), the Monte Carlo accountants
with their sampling on a Dask cluster (:mod:`kesto.distributed`, needs the
``cluster`` extra), privacy audits from canary scores against the accounted curve
(:mod:`kesto.audit`, needs the ``audit`` extra) and the ``kesto-accounting``
command line.
"""

from pkgutil import extend_path
from typing import TYPE_CHECKING, Any

# The compiled kernels (kesto._native) of a build tree on the path join the package during development.
__path__ = extend_path(__path__, __name__)

from . import calibrate
from .calibrate import Calibration, CalibrationError, CalibrationWarning
from .composition import compose_all
from .curves import Curves, privacy_curves
from .infinite_epsilon import InfiniteEpsilonWarning, epsilon_at
from .poisson_gaussian import poisson_gaussian_pld, poisson_gaussian_plds
from .schemes import Gaussian, ParallelPoisson, Poisson, RandomAllocation, Scheme, TruncatedPoisson, run_pld

__version__ = "0.1.0"

if TYPE_CHECKING:
    from .accountant import EpsilonDeltaDpEvent, PLDAccountant
    from .plot import plot_privacy

# The accountant needs dp-accounting and the pictures matplotlib, both optional
# (the extras "peer" and "plot"): they are imported on first use.
_LAZY = {
    "PLDAccountant": ("accountant", "peer"),
    "EpsilonDeltaDpEvent": ("accountant", "peer"),
    "plot_privacy": ("plot", "plot"),
}


def __getattr__(name: str) -> Any:
    if name not in _LAZY:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    import importlib

    from .extras import needs_extra

    module, extra = _LAZY[name]
    with needs_extra(f"kesto.{name}", extra):
        return getattr(importlib.import_module(f".{module}", __name__), name)


__all__ = [
    "Calibration",
    "CalibrationError",
    "CalibrationWarning",
    "Curves",
    "EpsilonDeltaDpEvent",
    "Gaussian",
    "InfiniteEpsilonWarning",
    "PLDAccountant",
    "ParallelPoisson",
    "Poisson",
    "RandomAllocation",
    "Scheme",
    "TruncatedPoisson",
    "__version__",
    "calibrate",
    "compose_all",
    "epsilon_at",
    "plot_privacy",
    "poisson_gaussian_pld",
    "poisson_gaussian_plds",
    "privacy_curves",
    "run_pld",
]
