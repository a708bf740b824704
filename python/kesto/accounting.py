"""The extension module under the package's name: ``import kesto.accounting as dp``.

The module is installed once, as ``kesto_accounting``; this alias makes the same
module object reachable as ``kesto.accounting``, so both names share one set of
classes and isinstance checks agree between them.
"""

import sys

import kesto_accounting

sys.modules[__name__] = kesto_accounting
