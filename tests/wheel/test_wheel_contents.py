"""What the wheels in dist/ link and bundle, their tags, and the notices they carry."""

import io
import re
import zipfile

import pytest
from elftools.elf.dynamic import DynamicSection
from elftools.elf.elffile import ELFFile

from conftest import wheels

# Libraries under the GPL that a build could link: a default wheel links none of them.
GPL_LIBRARIES = re.compile(r"^lib(fftw3[a-z_]*|gsl|gslcblas|readline)[.-]")
# The notice a wheel carries for each library it may bundle.
NOTICES = {"libtbb": "oneTBB.txt", "libfftw3": "FFTW.txt"}


def needed(data):
    """The DT_NEEDED entries of a shared object."""
    elf = ELFFile(io.BytesIO(data))
    return [
        tag.needed
        for section in elf.iter_sections()
        if isinstance(section, DynamicSection)
        for tag in section.iter_tags()
        if tag.entry.d_tag == "DT_NEEDED"
    ]


def test_dist_has_wheels():
    assert wheels(), "no wheel in dist/: bash scripts/build-wheels.sh"


@pytest.mark.parametrize("wheel", wheels(), ids=lambda path: path.name)
def test_links_no_gpl_library(wheel):
    with zipfile.ZipFile(wheel) as archive:
        objects = [name for name in archive.namelist() if re.search(r"\.so(\.|$)", name)]
        bundled = [name.rsplit("/", 1)[1] for name in objects if ".libs/" in name]
        linked = {library for name in objects for library in needed(archive.read(name))}
    assert objects
    assert not [name for name in bundled + sorted(linked) if GPL_LIBRARIES.match(name)]


@pytest.mark.parametrize("wheel", wheels(), ids=lambda path: path.name)
def test_tagged_manylinux_2_28_or_older(wheel):
    tags = re.findall(r"manylinux_2_(\d+)_x86_64", wheel.name)
    assert tags and min(int(minor) for minor in tags) <= 28, wheel.name


@pytest.mark.parametrize("wheel", wheels(), ids=lambda path: path.name)
def test_carries_the_licence_and_each_bundled_librarys_notice(wheel):
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
    licences = {name.split(".dist-info/licenses/", 1)[1] for name in names if ".dist-info/licenses/" in name}
    bundled = [name.rsplit("/", 1)[1] for name in names if ".libs/" in name and not name.endswith("/")]
    expected = {"LICENSE", "LICENSES/Boost.txt"}
    expected |= {f"LICENSES/{NOTICES[prefix]}" for name in bundled for prefix in NOTICES if name.startswith(prefix)}
    assert not [name for name in bundled if not any(name.startswith(prefix) for prefix in NOTICES)]
    assert expected <= licences
