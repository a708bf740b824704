import pytest

import kesto_accounting as dp

# The module's classes and functions, in the order the module adds them.
MODULE_ORDER = [
    "Pld",
    "DiscretizationConfig",
    "gaussian_pld",
    "eps_delta_pld",
    "identity_pld",
    "non_private_pld",
    "poisson_pld",
    "truncated_poisson_gaussian_pld",
    "parallel_poisson_gaussian_pld",
    "random_allocation_gaussian_pld",
    "bnb_mc_pld",
    "register_bnb_transcript_corpus",
    "drop_bnb_transcript_corpus",
    "bnb_pld_from_transcript_handle",
    "bandmf_b_min_sep_warm_mc_pld",
    "register_b_min_sep_transcript_corpus",
    "drop_b_min_sep_transcript_corpus",
    "bandmf_b_min_sep_pld_from_transcript_handle",
    "mf_gaussian_pld",
    "max_participation_for_linear_fn",
    "minsep_true_max_participations",
    "single_participation_sensitivity",
    "banded_sensitivity",
    "general_sensitivity_upper_bound",
    "fixed_epoch_sensitivity",
    "blt_sensitivity_squared",
    "toeplitz_minsep_sensitivity_squared",
    "lambda_cgd_sensitivity_squared",
    "lambda_cgd_normalized_sensitivity_squared",
    "lambda_cgd_max_column_norm",
    "lambda_cgd_gram_matrix",
    "lambda_cgd_gram_matrix_lr",
    "bisr_sensitivity_squared",
    "bisr_normalized_sensitivity_squared",
    "bisr_gram_matrix",
    "bisr_gram_matrix_lr",
    "toeplitz_gram_matrix",
    "bisr_strategy_coefficients",
    "adaclip_sensitivity",
]


def public_names():
    return [name for name in vars(dp) if not name.startswith("__")]


def test_module_exposes_exactly_its_classes_and_functions_in_order():
    assert public_names() == MODULE_ORDER
    assert len(MODULE_ORDER) == 2 + 37


def test_module_docstring_is_empty_and_no_other_attributes():
    assert dp.__doc__ == ""
    assert not hasattr(dp, "PanicException")
    dunders = {name for name in vars(dp) if name.startswith("__")}
    assert dunders <= {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"}


def test_functions_are_builtins_with_text_signatures():
    for name in public_names():
        obj = getattr(dp, name)
        if isinstance(obj, type):
            continue
        assert type(obj).__name__ == "builtin_function_or_method", name
        assert obj.__text_signature__ is not None, name
        assert obj.__module__ == "kesto_accounting", name


def test_enormous_grid_raises_memory_error_instead_of_ending_the_process():
    # About 2e13 grid points: far more than any machine holds.
    config = dp.DiscretizationConfig(discretization=1e-12, max_grid_size=2**63)

    with pytest.raises(MemoryError):
        dp.gaussian_pld(1.0, config)
