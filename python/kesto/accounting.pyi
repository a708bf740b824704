from kesto_accounting import *  # noqa: F403  (the module under its package name)
from kesto_accounting import DiscretizationConfig as DiscretizationConfig
from kesto_accounting import Pld as Pld
