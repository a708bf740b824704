"""The wheels installed where nothing is compiled: the cp311 wheel in a bare Debian 12
and the cp313 wheel in a bare Debian 13, systems with Python, venv and pip alone (no
compiler, no development package). In each, the wheel goes into a new venv with its
dependencies from PyPI, then runs the main job, the quick start's examples and a smoke
test of the accountant, calibration and command line.

The systems are made by debootstrap once and kept in ~/.cache/kesto-install-roots (or
KESTO_INSTALL_ROOTS), made again when missing. This needs root (debootstrap, chroot,
mount); CI runs as root.
"""

import contextlib
import os
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import ROOT, wheel_for

sys.path.insert(0, str(ROOT / "tests" / "python" / "product"))
from test_docs import blocks, examples  # noqa: E402  (the guide's own reading of its examples)

CACHE = Path(os.environ.get("KESTO_INSTALL_ROOTS", Path.home() / ".cache" / "kesto-install-roots"))
MIRROR = os.environ.get("KESTO_DEBIAN_MIRROR", "http://deb.debian.org/debian")
QUICKSTART = ROOT / "docs" / "quickstart.md"
VENV = "/opt/kesto"

pytestmark = pytest.mark.skipif(
    os.geteuid() != 0 and not os.environ.get("CI"), reason="needs root for debootstrap and chroot"
)


def system(suite):
    """A minimal Debian `suite` with python3, python3-venv and python3-pip, made once."""
    root = CACHE / suite
    if (root / ".complete").exists():
        return root
    partial = CACHE / f"{suite}.partial"
    shutil.rmtree(partial, ignore_errors=True)
    partial.mkdir(parents=True)
    made = subprocess.run(
        ["debootstrap", "--variant=minbase", "--include=python3,python3-venv,python3-pip", suite, partial, MIRROR],
        capture_output=True,
        text=True,
    )
    assert made.returncode == 0, f"debootstrap {suite} failed:\n{made.stdout[-3000:]}\n{made.stderr[-3000:]}"
    (partial / ".complete").touch()
    shutil.rmtree(root, ignore_errors=True)
    partial.rename(root)
    return root


@contextlib.contextmanager
def mounted(root):
    """/proc and /dev inside the root while it runs, and this host's name servers and
    certificate authorities (through which it reaches PyPI)."""
    shutil.copy("/etc/resolv.conf", root / "etc" / "resolv.conf")
    certificates = os.environ.get("PIP_CERT") or os.environ.get("SSL_CERT_FILE") or "/etc/ssl/certs/ca-certificates.crt"
    shutil.copy(certificates, root / "tmp" / "host-ca.crt")
    done = []
    try:
        for options, source, target in ((["-t", "proc"], "proc", "proc"), (["--bind"], "/dev", "dev")):
            subprocess.run(["mount", *options, source, root / target], check=True)
            done.append(root / target)
        yield
    finally:
        for target in reversed(done):
            subprocess.run(["umount", "--lazy", target], check=True)


def run_in(root, command, cwd="/tmp"):
    """Runs a shell command inside the root, with a clean environment; returns its output."""
    environment = {
        "PATH": f"{VENV}/bin:/usr/sbin:/usr/bin:/sbin:/bin",
        "HOME": "/root",
        "LANG": "C.UTF-8",
        "PIP_CERT": "/tmp/host-ca.crt",
        "PIP_DISABLE_PIP_VERSION_CHECK": "1",
        "PIP_ROOT_USER_ACTION": "ignore",
        "MPLBACKEND": "Agg",
    }
    done = subprocess.run(
        ["chroot", root, "/bin/sh", "-c", f"cd {shlex.quote(cwd)} && {command}"],
        env=environment,
        capture_output=True,
        text=True,
    )
    assert done.returncode == 0, f"{command}\nexit {done.returncode}\n{done.stdout[-4000:]}\n{done.stderr[-4000:]}"
    return done.stdout


@pytest.mark.parametrize("suite, python_tag", [("bookworm", "cp311"), ("trixie", "cp313")])
def test_wheel_runs_on_a_bare_system(suite, python_tag):
    wheel = wheel_for(python_tag)
    root = system(suite)
    work = root / "tmp" / "kesto"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir()
    shutil.copy(wheel, work)
    shutil.copy(ROOT / "examples" / "main_job.py", work)
    shutil.copy(Path(__file__).with_name("smoke.py"), work)
    (work / "quickstart.py").write_text("\n".join(blocks(QUICKSTART, "python")))
    with mounted(root):
        run_in(root, f"rm -rf {VENV} && python3 -m venv {VENV}")
        run_in(root, f"pip install --quiet '/tmp/kesto/{wheel.name}[peer,plot]'")
        assert "DP-SGD" in run_in(root, "python main_job.py", cwd="/tmp/kesto")
        run_in(root, "python quickstart.py", cwd="/tmp/kesto")
        for command, shown in examples(QUICKSTART):
            printed = run_in(root, command, cwd="/tmp/kesto")
            assert not shown or printed.rstrip("\n") == shown, command
        run_in(root, "python smoke.py", cwd="/tmp/kesto")
