#pragma once
// Python functions of the matrix-factorization family: sensitivities, Gram
// matrices and the MF Gaussian PLD, in module order.

#include "python/toolkit.hpp"

namespace kesto::py {

KESTO_DECLARE_FUNCTION(mf_gaussian_pld);
KESTO_DECLARE_FUNCTION(max_participation_for_linear_fn);
KESTO_DECLARE_FUNCTION(minsep_true_max_participations);
KESTO_DECLARE_FUNCTION(single_participation_sensitivity);
KESTO_DECLARE_FUNCTION(banded_sensitivity);
KESTO_DECLARE_FUNCTION(general_sensitivity_upper_bound);
KESTO_DECLARE_FUNCTION(fixed_epoch_sensitivity);
KESTO_DECLARE_FUNCTION(blt_sensitivity_squared);
KESTO_DECLARE_FUNCTION(toeplitz_minsep_sensitivity_squared);
KESTO_DECLARE_FUNCTION(lambda_cgd_sensitivity_squared);
KESTO_DECLARE_FUNCTION(lambda_cgd_normalized_sensitivity_squared);
KESTO_DECLARE_FUNCTION(lambda_cgd_max_column_norm);
KESTO_DECLARE_FUNCTION(lambda_cgd_gram_matrix);
KESTO_DECLARE_FUNCTION(lambda_cgd_gram_matrix_lr);
KESTO_DECLARE_FUNCTION(bisr_sensitivity_squared);
KESTO_DECLARE_FUNCTION(bisr_normalized_sensitivity_squared);
KESTO_DECLARE_FUNCTION(bisr_gram_matrix);
KESTO_DECLARE_FUNCTION(bisr_gram_matrix_lr);
KESTO_DECLARE_FUNCTION(toeplitz_gram_matrix);
KESTO_DECLARE_FUNCTION(bisr_strategy_coefficients);

}  // namespace kesto::py
