"""Between kesto_accounting and kesto._native: Pld and DiscretizationConfig objects
cross as they are, the two modules agree on their layout or kesto._native refuses
to import, and structured failures keep their numbers as exception attributes."""

import math
import pickle
import subprocess
import sys

import pytest

import kesto_accounting as dp
from kesto import _native

CONFIG = dp.DiscretizationConfig(discretization=1e-2)


def test_kernels_take_and_return_the_modules_objects():
    plds = _native.exact_poisson_gaussian_plds([1.0, 2.0], [0.1, 0.2], 1.0, CONFIG)
    assert all(type(pld) is dp.Pld for pld in plds)
    # A Gaussian still held as a plan is built on first read, by either module.
    composed = _native.compose_balanced((dp.gaussian_pld(3.0, CONFIG), *plds))
    assert pickle.dumps(composed) == pickle.dumps(pickle.loads(pickle.dumps(composed)))
    assert composed.epsilon_at(1e-5) > max(pld.epsilon_at(1e-5) for pld in plds)
    # Coarsened by a power of two to stay within the grid-size limit.
    coarse = dp.gaussian_pld(1.0, dp.DiscretizationConfig(discretization=1e-4, max_grid_size=1000))
    ratio = _native.pld_grid_step(coarse) / 1e-4
    assert ratio > 1 and ratio == 2 ** round(math.log2(ratio))


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: _native.pld_grid_step(pickle.dumps(dp.gaussian_pld(1.0, CONFIG))), "'bytes' object is not an instance of 'Pld'"),
        (lambda: _native.compose_balanced([dp.gaussian_pld(1.0, CONFIG), 2.0]), "'float' object is not an instance of 'Pld'"),
        (lambda: _native.compose_balanced("plds"), "a str cannot be converted to a list of Plds"),
        (lambda: _native.laplace_pld(1.0, CONFIG.__reduce__()[1]), "'tuple' object is not an instance of 'DiscretizationConfig'"),
    ],
)
def test_other_objects_are_refused_with_the_class_they_should_be(call, message):
    with pytest.raises(TypeError, match=message):
        call()


def test_convolution_limit_carries_its_numbers():
    with pytest.raises(RuntimeError) as raised:
        dp.poisson_pld(dp.gaussian_pld(1.0, dp.DiscretizationConfig()), 0.01).self_compose(100_000_000)
    error = raised.value
    assert error.required > error.limit == 2**25
    assert str(error) == (
        f"Exact self-composition requires an FFT buffer of {error.required} elements, exceeding the "
        f"{error.limit}-element limit; configure a positive tail-mass truncation budget or use a coarser grid"
    )


# Replaces the layout kesto_accounting publishes (a capsule in the Pld class) before kesto._native is imported.
FORGE_LAYOUT = """
import ctypes, gc, kesto_accounting as dp
published = gc.get_referents(dp.Pld.__dict__)[0]
{change}
ctypes.pythonapi.PyType_Modified(ctypes.py_object(dp.Pld))
try:
    import kesto._native
except ImportError as error:
    print(error)
"""
OTHER_VERSION = """
layout = (ctypes.c_uint64 * 5)(999, 0, 0, 0, 0)
ctypes.pythonapi.PyCapsule_New.restype = ctypes.py_object
ctypes.pythonapi.PyCapsule_New.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
published["__kesto_layout__"] = ctypes.pythonapi.PyCapsule_New(
    ctypes.addressof(layout), b"kesto_accounting.Pld.__kesto_layout__", None)
"""


@pytest.mark.parametrize(
    "change, message",
    [
        (OTHER_VERSION, "kesto._native was built for class layout version 1 (Pld "),
        ('del published["__kesto_layout__"]', "kesto._native needs a kesto_accounting that publishes its class layout"),
    ],
)
def test_native_refuses_a_kesto_accounting_of_another_layout(change, message):
    code = FORGE_LAYOUT.format(change=change)
    printed = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert message in printed
    assert "install kesto_accounting and kesto from the same build" in printed
