from kesto_accounting import *
from kesto_accounting import DiscretizationConfig as DiscretizationConfig, Pld as Pld
