/*
 * Exposes the matrix-factorization accounting routines to Python. Each KESTO_FUNCTION pairs a
 * Python name and docstring with a lambda that receives the already converted arguments and
 * forwards them to the core routine, and adds the result to the file-local family table. The Param
 * list names each Python keyword in positional order, and gives the trailing ones a default.
 * Because the entries add themselves as they are defined, family is declared before all of them,
 * and its rows come out in the order written here. matrix_factorization_functions then hands those
 * rows to the module builder.
 */
#include "python/matrix_factorization.hpp"

#include "matrix_factorization/bisr.hpp"
#include "matrix_factorization/gram_matrix.hpp"
#include "matrix_factorization/lambda_cgd.hpp"
#include "matrix_factorization/mf_gaussian.hpp"
#include "matrix_factorization/sensitivity.hpp"
#include "python/config.hpp"
#include "binding/function.hpp"
#include "python/pld.hpp"

namespace kesto::py {

namespace {

// The table the definitions below add themselves to.
FunctionTable family;

using Count = std::uint64_t;
using OptionalCount = std::optional<std::uint64_t>;
using Values = std::vector<double>;

// ---------------------------------------------------------------- MF Gaussian PLD

KESTO_FUNCTION(mf_gaussian_pld,
    "Compute the PLD for a matrix factorization Gaussian mechanism.\n"
    "\n"
    "Computes the privacy guarantee for the entire MF training run as a\n"
    "single Gaussian mechanism with effective noise multiplier σ/S.\n"
    "\n"
    "The sensitivity S should be pre-computed based on the MF strategy\n"
    "(BandMF, BLT) and participation pattern.\n"
    "\n"
    "Args:\n"
    "    noise_multiplier (float): Raw noise std σ (before MF). Must be positive.\n"
    "    sensitivity (float): L2 sensitivity of the encoder matrix. Must be positive.\n"
    "    config (DiscretizationConfig): Discretization configuration.\n"
    "\n"
    "Returns:\n"
    "    Pld: The privacy loss distribution for the entire MF training run.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters or configuration are invalid.\n"
    "    RuntimeError: If PLD construction encounters a numerical failure.",
    [](double noise_multiplier, double sensitivity, const DiscretizationConfig& config) {
        // σ and S reach the core routine as two separate values, so the σ/S effective multiplier
        // is formed inside mf_gaussian_pld and not here. For example, σ = 2 and S = 4 account the
        // whole run as one Gaussian with multiplier 0.5. Both values stay doubles, so fractional
        // sensitivities pass through unchanged.
        return mf_gaussian_pld(noise_multiplier, sensitivity, config);
    },
    Param<double>{"noise_multiplier"}, Param<double>{"sensitivity"}, Param<DiscretizationConfig>{"config"});

// ---------------------------------------------------------------- participation-pattern sensitivity

KESTO_FUNCTION(max_participation_for_linear_fn,
    "Solve max_u <x, u> where u respects min-sep participation.\n"
    "\n"
    "Uses dynamic programming (Algorithm 3, VecSens) from Choquette-Choo et al.,\n"
    "\"(Amplified) Banded Matrix Factorization: A unified approach to private training\".\n"
    "\n"
    "Args:\n"
    "    x (list[float]): Vector of values to optimize over.\n"
    "    min_sep (int): Minimum separation between selections (>= 1).\n"
    "    max_participations (int | None): Optional upper bound on selections.\n"
    "\n"
    "Returns:\n"
    "    float: The optimal inner product.",
    [](const Values& x, Count min_sep, OptionalCount max_participations) {
        // An omitted max_participations arrives as std::nullopt, so the solver sees "no cap"
        // rather than a cap of zero. An omitted min_sep takes its declared default of 1. The
        // vector is taken by const reference, so the Python list is converted once and is not
        // copied again here.
        return max_participation_for_linear_fn(x, min_sep, max_participations);
    },
    Param<Values>{"x"}, Param<Count>{"min_sep", 1}, Param<OptionalCount>{"max_participations", std::nullopt});

// Unlike its neighbours, min_sep has no default here and must be passed. The three arguments
// arrive in the same order the core routine takes them.
KESTO_FUNCTION(minsep_true_max_participations,
    "Maximum participations under a min-sep constraint.\n"
    "\n"
    "Args:\n"
    "    n (int): Number of rounds.\n"
    "    min_sep (int): Minimum separation between participations.\n"
    "    max_participations (int | None): Optional upper bound.\n"
    "\n"
    "Returns:\n"
    "    int: Effective maximum participations.",
    [](Count n, Count min_sep, OptionalCount max_participations) {
        // The result is a count, returned as a 64-bit unsigned value. When max_participations is
        // given, it can only lower the count that the min-sep spacing alone allows, never raise
        // it.
        return minsep_true_max_participations(n, min_sep, max_participations);
    },
    Param<Count>{"n"}, Param<Count>{"min_sep"}, Param<OptionalCount>{"max_participations", std::nullopt});

// The sensitivity is the largest column norm. For example, column_norms = [0.5, 2.0, 1.5] gives
// 2.0. An empty list or a NaN or infinite entry is rejected with ValueError, as the docstring
// states.
KESTO_FUNCTION(single_participation_sensitivity,
    "L2 sensitivity under single participation.\n"
    "\n"
    "Args:\n"
    "    column_norms (list[float]): L2 norms of encoder matrix columns.\n"
    "\n"
    "Returns:\n"
    "    float: Maximum column norm (the sensitivity).\n"
    "\n"
    "Raises:\n"
    "    ValueError: If column_norms is empty or contains non-finite values.",
    [](const Values& column_norms) { return single_participation_sensitivity(column_norms); },
    Param<Values>{"column_norms"});

// This entry takes only the Gram diagonal, one value per round, rather than the full matrix. That
// is enough because the banded structure is assumed. min_sep and max_participations have the same
// defaults as in max_participation_for_linear_fn.
KESTO_FUNCTION(banded_sensitivity,
    "Exact L2 sensitivity for banded Gram matrices under min-sep participation.\n"
    "\n"
    "Args:\n"
    "    gram_diag (list[float]): Diagonal of Gram matrix X = C^T C.\n"
    "    min_sep (int): Minimum separation between participations.\n"
    "    max_participations (int | None): Optional upper bound.\n"
    "\n"
    "Returns:\n"
    "    float: The exact L2 sensitivity.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters are invalid.",
    [](const Values& gram_diag, Count min_sep, OptionalCount max_participations) {
        return banded_sensitivity(gram_diag, min_sep, max_participations);
    },
    Param<Values>{"gram_diag"}, Param<Count>{"min_sep", 1},
    Param<OptionalCount>{"max_participations", std::nullopt});

// The Gram matrix arrives flattened, so the dimension n is passed separately. Element (i, j) sits
// at index i·n + j. For example, with n = 3 the list holds 9 values and X[1][2] is at index 5.
KESTO_FUNCTION(general_sensitivity_upper_bound,
    "Upper bound on L2 sensitivity for general Gram matrices.\n"
    "\n"
    "Args:\n"
    "    gram_matrix (list[float]): Flattened row-major Gram matrix X = C^T C.\n"
    "    n (int): Matrix dimension.\n"
    "    min_sep (int): Minimum separation between participations.\n"
    "    max_participations (int | None): Optional upper bound.\n"
    "\n"
    "Returns:\n"
    "    float: An upper bound on the L2 sensitivity.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters are invalid.",
    [](const Values& gram_matrix, Count n, Count min_sep, OptionalCount max_participations) {
        return general_sensitivity_upper_bound(gram_matrix, n, min_sep, max_participations);
    },
    Param<Values>{"gram_matrix"}, Param<Count>{"n"}, Param<Count>{"min_sep", 1},
    Param<OptionalCount>{"max_participations", std::nullopt});

// The epoch count must divide n. For example, n = 12 with epochs = 3 gives 4 rounds per epoch,
// while epochs = 5 is refused with ValueError. There is no min_sep or max_participations here,
// because the fixed-epoch pattern already fixes both.
KESTO_FUNCTION(fixed_epoch_sensitivity,
    "L2 sensitivity under fixed-epoch participation.\n"
    "\n"
    "Args:\n"
    "    gram_matrix (list[float]): Flattened row-major Gram matrix X = C^T C.\n"
    "    n (int): Matrix dimension (total rounds).\n"
    "    epochs (int): Number of epochs (must divide n).\n"
    "\n"
    "Returns:\n"
    "    float: The L2 sensitivity under fixed-epoch participation.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters are invalid.",
    [](const Values& gram_matrix, Count n, Count epochs) {
        return fixed_epoch_sensitivity(gram_matrix, n, epochs);
    },
    Param<Values>{"gram_matrix"}, Param<Count>{"n"}, Param<Count>{"epochs"});

// n is a double rather than a Count, so that float('inf') can pass conversion and select the
// asymptotic value. buf_decay and output_scale hold one entry per buffer, and the closed form
// pairs them buffer by buffer.
KESTO_FUNCTION(blt_sensitivity_squared,
    "Sensitivity squared for a BLT strategy matrix.\n"
    "\n"
    "Uses the method of Lemma 5.3 of the BLT paper: the squared norm of the first\n"
    "column, summed in closed form as a geometric series for every pair of buffers.\n"
    "\n"
    "Args:\n"
    "    buf_decay (list[float]): Decay factors for each buffer, each in (0, 1).\n"
    "    output_scale (list[float]): Scale factors for each buffer.\n"
    "    n (float): Number of iterations (use float('inf') for asymptotic).\n"
    "\n"
    "Returns:\n"
    "    float: The sensitivity squared.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters are invalid.",
    [](const Values& buf_decay, const Values& output_scale, double n) {
        return blt_sensitivity_squared(buf_decay, output_scale, n);
    },
    Param<Values>{"buf_decay"}, Param<Values>{"output_scale"}, Param<double>{"n"});

// This entry takes the forward Toeplitz coefficients, not the inverse ones. The coefficients must
// be non-negative and non-increasing: [1.0, 0.5, 0.25] qualifies, while [1.0, 1.5] does not.
KESTO_FUNCTION(toeplitz_minsep_sensitivity_squared,
    "Sensitivity squared for a Toeplitz matrix under min-sep participation.\n"
    "\n"
    "Implements BSR Theorem 2 closed-form for non-negative, non-increasing\n"
    "Toeplitz coefficients.\n"
    "\n"
    "Args:\n"
    "    strategy_coef (list[float]): Toeplitz coefficients (non-negative, non-increasing).\n"
    "    n (int): Matrix dimension (total rounds).\n"
    "    min_sep (int): Minimum separation between participations (>= 1).\n"
    "    max_participations (int | None): Optional upper bound.\n"
    "\n"
    "Returns:\n"
    "    float: The sensitivity squared.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters are invalid.",
    [](const Values& strategy_coef, Count n, Count min_sep, OptionalCount max_participations) {
        return toeplitz_minsep_sensitivity_squared(strategy_coef, n, min_sep, max_participations);
    },
    Param<Values>{"strategy_coef"}, Param<Count>{"n"}, Param<Count>{"min_sep", 1},
    Param<OptionalCount>{"max_participations", std::nullopt});

// ---------------------------------------------------------------- lambda-CGD

KESTO_FUNCTION(lambda_cgd_sensitivity_squared,
    "Squared L2 sensitivity of the DP-λCGD strategy matrix.\n"
    "\n"
    "Uses the closed-form expression completed in Appendix C, equation (16) of the\n"
    "DP-λCGD paper (first version). With momentum β > 0 the value is computed from\n"
    "momentum-aware column inner products.\n"
    "\n"
    "The earliest pattern (steps 0, b, 2b, ...) is provably the worst when\n"
    "λ + β <= 1 (always without momentum), and its value is returned. Otherwise\n"
    "the result is an upper bound on the maximum over all min-separated\n"
    "patterns, which in every case checked by brute force equals the earliest\n"
    "pattern's value.\n"
    "\n"
    "Args:\n"
    "    lambda_ (float): Correlation coefficient in [0, 1). λ=0 is DP-SGD.\n"
    "    n_steps (int): Total number of training steps.\n"
    "    min_sep (int): Minimum separation between participations (>= 1).\n"
    "    max_participations (int | None): Optional upper bound on participations.\n"
    "    momentum (float): Optimizer momentum β in [0, 1). Default 0.\n"
    "\n"
    "Returns:\n"
    "    float: The squared L2 sensitivity.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters are invalid.",
    [](double lambda, Count n_steps, Count min_sep, OptionalCount max_participations, double momentum) {
        // The argument order changes here. lambda_ is first on the Python side, but it is passed
        // to the core routine after max_participations and before momentum. Anyone changing either
        // signature must keep this mapping, or λ and the counts would be silently swapped.
        return lambda_cgd_sensitivity_squared(n_steps, min_sep, max_participations, lambda, momentum);
    },
    Param<double>{"lambda_"}, Param<Count>{"n_steps"}, Param<Count>{"min_sep", 1},
    Param<OptionalCount>{"max_participations", std::nullopt}, Param<double>{"momentum", 0.0});

KESTO_FUNCTION(lambda_cgd_normalized_sensitivity_squared,
    "Squared L2 sensitivity of the column-normalized DP-λCGD.\n"
    "\n"
    "Column normalization: C̃_λ = C_λ · D⁻¹ where D = diag(‖C_λ[:,j]‖).\n"
    "For single participation (k=1), always returns 1.0.\n"
    "The normalized matrix is covered by Lemma 8, equation (12) of the current\n"
    "version of the DP-λCGD paper, not by its Toeplitz-only Theorem 1.\n"
    "\n"
    "Without momentum (or with λ = 0) the earliest pattern is provably the\n"
    "worst and the result is the exact maximum. With both λ and β > 0 a later\n"
    "pattern can be worse, and the result is an upper bound on the maximum\n"
    "over all min-separated patterns; in the cases checked by brute force it\n"
    "lies at most 1e-5 (relative) above that maximum.\n"
    "\n"
    "Args:\n"
    "    lambda_ (float): Correlation coefficient in [0, 1).\n"
    "    n_steps (int): Total number of training steps.\n"
    "    min_sep (int): Minimum separation between participations (>= 1).\n"
    "    max_participations (int | None): Optional upper bound on participations.\n"
    "    momentum (float): Optimizer momentum β in [0, 1). Default 0.\n"
    "\n"
    "Returns:\n"
    "    float: The squared L2 sensitivity of the column-normalized matrix.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters are invalid.",
    [](double lambda, Count n_steps, Count min_sep, OptionalCount max_participations, double momentum) {
        // This uses the same reordering as the unnormalized entry: λ moves from first position to
        // fourth. The momentum default of 0.0 selects the case where the docstring says the result
        // is the exact maximum.
        return lambda_cgd_normalized_sensitivity_squared(n_steps, min_sep, max_participations, lambda, momentum);
    },
    Param<double>{"lambda_"}, Param<Count>{"n_steps"}, Param<Count>{"min_sep", 1},
    Param<OptionalCount>{"max_participations", std::nullopt}, Param<double>{"momentum", 0.0});

// Example of the docstring formula: λ = 0.5 and n = 2 give (1 − 0.0625) / (1 − 0.25) = 1.25, whose
// square root is about 1.118. λ = 0 gives 1 for every n, which is the plain DP-SGD column.
KESTO_FUNCTION(lambda_cgd_max_column_norm,
    "Max column L2 norm of the DP-λCGD strategy matrix.\n"
    "\n"
    "The first column has the largest norm: sqrt((1 - λ^{2n}) / (1 - λ²)).\n"
    "\n"
    "Args:\n"
    "    lambda_ (float): Correlation coefficient in [0, 1).\n"
    "    n_steps (int): Total number of steps.\n"
    "\n"
    "Returns:\n"
    "    float: The max column L2 norm.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters are invalid.",
    [](double lambda, Count n_steps) { return lambda_cgd_max_column_norm(lambda, n_steps); },
    Param<double>{"lambda_"}, Param<Count>{"n_steps"});

// min_sep is read as bins per epoch b, and the result is a flattened b×b matrix. For example, b =
// 4 returns 16 values. Without an explicit argument, normalized defaults to true, so the
// column-normalized matrix is the default.
KESTO_FUNCTION(lambda_cgd_gram_matrix,
    "Compute the BnB Gram matrix for DP-λCGD.\n"
    "\n"
    "For the BnB dominating pair, computes G_{ij} = ⟨m_i, m_j⟩ where\n"
    "m_i = Σ_{epoch} m^β_{b·epoch+i} (momentum-accumulated columns,\n"
    "or normalized C̃_λ).\n"
    "\n"
    "Args:\n"
    "    lambda_ (float): Correlation coefficient in [0, 1).\n"
    "    n_steps (int): Total steps (= bins_per_epoch × num_epochs).\n"
    "    min_sep (int): Bins per epoch (= b).\n"
    "    max_participations (int | None): Number of epochs. None infers.\n"
    "    normalized (bool): Whether to use column-normalized matrix.\n"
    "    momentum (float): Optimizer momentum β in [0, 1). Default 0.\n"
    "\n"
    "Returns:\n"
    "    list[float]: Flattened row-major b×b Gram matrix.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters are invalid.",
    [](double lambda, Count n_steps, Count min_sep, OptionalCount max_participations, bool normalized,
       double momentum) {
        // Unlike the sensitivity entries above, this one passes λ first to the core routine, in
        // the same order as the Python arguments.
        return lambda_cgd_gram_matrix(lambda, n_steps, min_sep, max_participations, normalized, momentum);
    },
    Param<double>{"lambda_"}, Param<Count>{"n_steps"}, Param<Count>{"min_sep", 1},
    Param<OptionalCount>{"max_participations", std::nullopt}, Param<bool>{"normalized", true},
    Param<double>{"momentum", 0.0});

// Every argument is converted (a wrong type is still a TypeError), then refused.
KESTO_FUNCTION(lambda_cgd_gram_matrix_lr,
    "Compatibility tombstone for LR-weighted DP-λCGD accounting.\n"
    "\n"
    "Kesto's deployed λ-CGD mechanism does not apply LR weights to its\n"
    "encoder/noise path, so this function always raises ``ValueError``.  It is\n"
    "retained temporarily to give old callers a migration error.\n"
    "\n"
    "Args:\n"
    "    lambda_ (float): Correlation coefficient in [0, 1).\n"
    "    momentum (float): Optimizer momentum β in [0, 1).\n"
    "    n_steps (int): Total steps (= bins_per_epoch × num_epochs).\n"
    "    min_sep (int): Bins per epoch (= b).\n"
    "    max_participations (int | None): Number of epochs. None infers.\n"
    "    normalized (bool): Whether to use column-normalized matrix.\n"
    "    lr_weights (list[float]): Per-step LR weights, length = n_steps.\n"
    "\n"
    "Raises:\n"
    "    ValueError: Always; omit the schedule and recalibrate, or use BandMF/BLT.",
    [](double, double, Count, Count, OptionalCount, bool, const Values&) { return lambda_cgd_gram_matrix_lr(); },
    Param<double>{"lambda_"}, Param<double>{"momentum"}, Param<Count>{"n_steps"}, Param<Count>{"min_sep"},
    Param<OptionalCount>{"max_participations"}, Param<bool>{"normalized"}, Param<Values>{"lr_weights"});

// ---------------------------------------------------------------- BISR and Toeplitz Gram matrices

KESTO_FUNCTION(bisr_sensitivity_squared,
    "Squared L2 sensitivity upper bound for BISR under min-sep participation.\n"
    "\n"
    "Args:\n"
    "    coefficients (list[float]): Banded C^{-1} coefficients [c̃_0, ..., c̃_{p-1}].\n"
    "    n_steps (int): Total number of training steps.\n"
    "    min_sep (int): Minimum separation between participations.\n"
    "    max_participations (int | None): Optional upper bound.\n"
    "    momentum (float): Optimizer momentum β in [0, 1). Default 0.\n"
    "\n"
    "Returns:\n"
    "    float: The squared L2 sensitivity upper bound. Exact when the effective\n"
    "        forward coefficients are non-negative and non-increasing.",
    [](const Values& coefficients, Count n_steps, Count min_sep, OptionalCount max_participations,
       double momentum) {
        // The coefficients describe the banded inverse C^{-1}, not the strategy itself. Whether
        // the bound is exact depends on the forward coefficients derived from them, including
        // momentum, and not on the sign of these inputs.
        return bisr_sensitivity_squared(coefficients, n_steps, min_sep, max_participations, momentum);
    },
    Param<Values>{"coefficients"}, Param<Count>{"n_steps"}, Param<Count>{"min_sep", 1},
    Param<OptionalCount>{"max_participations", std::nullopt}, Param<double>{"momentum", 0.0});

KESTO_FUNCTION(bisr_normalized_sensitivity_squared,
    "Squared L2 sensitivity upper bound for column-normalized BISR.\n"
    "\n"
    "Args:\n"
    "    coefficients (list[float]): Banded C^{-1} coefficients.\n"
    "    n_steps (int): Total number of training steps.\n"
    "    min_sep (int): Minimum separation between participations.\n"
    "    max_participations (int | None): Optional upper bound.\n"
    "    momentum (float): Optimizer momentum β in [0, 1). Default 0.\n"
    "\n"
    "Returns:\n"
    "    float: A conservative squared L2 sensitivity upper bound for the\n"
    "        column-normalized matrix.",
    [](const Values& coefficients, Count n_steps, Count min_sep, OptionalCount max_participations,
       double momentum) {
        // This uses the same argument order and defaults as bisr_sensitivity_squared. Only the
        // core routine differs, and it applies column normalization before bounding.
        return bisr_normalized_sensitivity_squared(coefficients, n_steps, min_sep, max_participations, momentum);
    },
    Param<Values>{"coefficients"}, Param<Count>{"n_steps"}, Param<Count>{"min_sep", 1},
    Param<OptionalCount>{"max_participations", std::nullopt}, Param<double>{"momentum", 0.0});

KESTO_FUNCTION(bisr_gram_matrix,
    "BnB Gram matrix for BISR with optional momentum.\n"
    "\n"
    "Args:\n"
    "    coefficients (list[float]): Banded C^{-1} coefficients.\n"
    "    n_steps (int): Total steps.\n"
    "    min_sep (int): Bins per epoch (= b).\n"
    "    max_participations (int | None): Number of epochs. None infers.\n"
    "    normalized (bool): Whether to use column-normalized matrix.\n"
    "    momentum (float): Optimizer momentum β in [0, 1). Default 0.\n"
    "\n"
    "Returns:\n"
    "    list[float]: Flattened row-major b×b Gram matrix.",
    [](const Values& coefficients, Count n_steps, Count min_sep, OptionalCount max_participations,
       bool normalized, double momentum) {
        // The result has the same b×b flattened layout as lambda_cgd_gram_matrix, with normalized
        // again defaulting to true.
        return bisr_gram_matrix(coefficients, n_steps, min_sep, max_participations, normalized, momentum);
    },
    Param<Values>{"coefficients"}, Param<Count>{"n_steps"}, Param<Count>{"min_sep", 1},
    Param<OptionalCount>{"max_participations", std::nullopt}, Param<bool>{"normalized", true},
    Param<double>{"momentum", 0.0});

// Every argument is converted (a wrong type is still a TypeError), then refused.
KESTO_FUNCTION(bisr_gram_matrix_lr,
    "Compatibility tombstone for LR-weighted BISR accounting.\n"
    "\n"
    "Kesto's deployed BISR mechanism does not apply LR weights to its\n"
    "encoder/noise path, so this function always raises ``ValueError``. It is\n"
    "retained temporarily to give old callers a migration error.\n"
    "\n"
    "Args:\n"
    "    coefficients (list[float]): Banded C^{-1} coefficients.\n"
    "    momentum (float): Optimizer momentum β in [0, 1).\n"
    "    n_steps (int): Total steps.\n"
    "    min_sep (int): Bins per epoch.\n"
    "    max_participations (int | None): Number of epochs.\n"
    "    normalized (bool): Whether to use column-normalized matrix.\n"
    "    lr_weights (list[float]): Per-step LR weights, length = n_steps.\n"
    "\n"
    "Raises:\n"
    "    ValueError: Always; omit the schedule and recalibrate, or use BandMF/BLT.",
    [](const Values&, double, Count, Count, OptionalCount, bool, const Values&) { return bisr_gram_matrix_lr(); },
    Param<Values>{"coefficients"}, Param<double>{"momentum"}, Param<Count>{"n_steps"}, Param<Count>{"min_sep"},
    Param<OptionalCount>{"max_participations"}, Param<bool>{"normalized"}, Param<Values>{"lr_weights"});

// This entry has no momentum parameter, unlike the BISR and λ-CGD Gram entries, because the
// strategy coefficients are given directly.
KESTO_FUNCTION(toeplitz_gram_matrix,
    "BnB Gram matrix for a banded Toeplitz strategy (known forward coefficients).\n"
    "\n"
    "For BandMF/BLT where the optimized strategy coefficients are known directly.\n"
    "\n"
    "Args:\n"
    "    strategy_coef (list[float]): Toeplitz strategy coefficients.\n"
    "    n_steps (int): Total steps.\n"
    "    min_sep (int): Bins per epoch.\n"
    "    max_participations (int | None): Number of epochs.\n"
    "    normalized (bool): Whether to column-normalize.\n"
    "\n"
    "Returns:\n"
    "    list[float]: Flattened row-major b×b Gram matrix.",
    [](const Values& strategy_coef, Count n_steps, Count min_sep, OptionalCount max_participations,
       bool normalized) {
        // The five arguments pass through in Python order. normalized defaults to true, as in the
        // other Gram entries.
        return toeplitz_gram_matrix(strategy_coef, n_steps, min_sep, max_participations, normalized);
    },
    Param<Values>{"strategy_coef"}, Param<Count>{"n_steps"}, Param<Count>{"min_sep", 1},
    Param<OptionalCount>{"max_participations", std::nullopt}, Param<bool>{"normalized", true});

// The Python name differs from the core routine it calls, try_bisr_column_zero. For example,
// inverse coefficients [1, −0.5] describe a lower-triangular Toeplitz matrix whose inverse has
// column zero 1, 0.5, 0.25, … n = 0 is refused with ValueError.
KESTO_FUNCTION(bisr_strategy_coefficients,
    "Compute BISR strategy coefficients from inverse coefficients.\n"
    "\n"
    "Args:\n"
    "    coefficients (list[float]): Inverse coefficients [c̃_0, ..., c̃_{p-1}].\n"
    "    n (int): Number of entries to compute.\n"
    "\n"
    "Returns:\n"
    "    list[float]: First n entries of column 0 of the strategy matrix.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If coefficients are invalid or n is zero.",
    [](const Values& coefficients, Count n) { return try_bisr_column_zero(coefficients, n); },
    Param<Values>{"coefficients"}, Param<Count>{"n"});

}  // namespace

// The span views rows owned by the namespace-scope family table, so it stays valid for the life of
// the process. Its order is the definition order above.
std::span<const PyMethodDef> matrix_factorization_functions() { return family.rows(); }

}  // namespace kesto::py
