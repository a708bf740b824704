"""Pictures: a valid PNG of the stated size, with or without the peer's curves."""

import struct

import pytest

pytest.importorskip("matplotlib")

import kesto  # noqa: E402
import kesto.accounting as dp  # noqa: E402
from kesto.plot import DPI, FIGURE_SIZE, PEER_FIGURE_SIZE  # noqa: E402

CONFIG = dp.DiscretizationConfig(discretization=1e-3)


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    length, kind = struct.unpack(">I4s", data[8:16])
    assert kind == b"IHDR" and length == 13
    assert data[-12:] == b"\x00\x00\x00\x00IEND\xaeB`\x82"
    return struct.unpack(">II", data[16:24])


@pytest.mark.parametrize("peer", [False, True])
def test_plot_writes_a_png_of_the_expected_size(tmp_path, peer):
    if peer:
        pytest.importorskip("dp_accounting")
    path = tmp_path / "curve.png"
    figure = kesto.plot_privacy(kesto.Poisson(0.02), 1.2, 200, path, config=CONFIG, peer=peer)
    size = PEER_FIGURE_SIZE if peer else FIGURE_SIZE
    assert png_size(path) == (int(size[0] * DPI), int(size[1] * DPI))
    labels = [line.get_label() for axes in figure.axes for line in axes.get_lines()]
    assert ("dp-accounting" in labels) is peer
    # With the peer, a second row shows the differences the overlapping curves hide.
    assert len(figure.axes) == (4 if peer else 2)
    # The whole privacy curve, the peer's included, stays above the bottom of its axes, with room but not decades.
    drawn = [y for line in figure.axes[0].get_lines() for y in line.get_ydata() if y > 0]
    bottom = figure.axes[0].get_ylim()[0]
    assert min(drawn) / 10 < bottom < min(drawn)


def test_the_picture_marks_the_runs_epsilon_and_states_what_it_shows():
    curves = kesto.privacy_curves(kesto.Poisson(0.02), 1.2, 200, config=CONFIG, delta=1e-6)
    figure = kesto.plot_privacy(kesto.Poisson(0.02), 1.2, 200, curves=curves)
    markers = [line for line in figure.axes[0].get_lines() if line.get_marker() == "o"]
    assert len(markers) == 1
    assert list(markers[0].get_xdata()) == [curves.step_epsilons[-1]] and list(markers[0].get_ydata()) == [1e-6]
    caption = figure.get_supxlabel()
    assert "upper bound" in caption and "grid 0.001" in caption and kesto.__version__ in caption


def test_curves_are_monotone():
    curves = kesto.privacy_curves(kesto.Poisson(0.02), 1.2, 200, config=CONFIG)
    assert curves.deltas == sorted(curves.deltas, reverse=True)
    assert curves.step_epsilons == sorted(curves.step_epsilons)
    assert curves.steps[0] == 1 and curves.steps[-1] == 200
