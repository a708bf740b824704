# The doctests of the kesto package (pytest --doctest-modules python/kesto).
# kesto/accounting.py only makes the extension module importable as kesto.accounting,
# so pytest would find that module where it expects the file: it has no doctests.
collect_ignore = ["kesto/accounting.py"]
