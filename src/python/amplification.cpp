/*
 * Binds the sampling-amplification routines as Python functions. Each KESTO_FUNCTION wraps one
 * library call, and its Param list fixes the Python names, their order and their conversion. The
 * definitions add themselves to the file-local table in the order they appear, and
 * amplification_functions exposes those rows. The transcript functions work as groups around a
 * numeric handle. The register_* functions run the registry functions and return their result. The
 * *_from_transcript_handle functions read a PLD from a handle, and the drop_* functions release
 * it.
 */
#include "python/amplification.hpp"

#include <cstdint>
#include <vector>

#include "amplification/b_min_sep/mc.hpp"
#include "amplification/b_min_sep/registry.hpp"
#include "amplification/balls_in_bins/monte_carlo.hpp"
#include "amplification/balls_in_bins/registry.hpp"
#include "amplification/parallel_poisson.hpp"
#include "amplification/poisson.hpp"
#include "amplification/random_allocation.hpp"
#include "amplification/truncated_poisson.hpp"
#include "python/config.hpp"
#include "binding/function.hpp"
#include "python/pld.hpp"

namespace kesto::py {

namespace {

// The table the definitions below add themselves to.
FunctionTable family;

// base is taken as PldOrPlan, so one Python function accepts each kind of object that the
// conversion maps into that variant.
KESTO_FUNCTION(poisson_pld,
    "Apply plain Poisson subsampling to an existing PLD.\n"
    "\n"
    "Args:\n"
    "    base (Pld): PLD of the base mechanism.\n"
    "    rate (float): Poisson sampling probability, in (0, 1).\n"
    "\n"
    "Returns:\n"
    "    Pld: The amplified privacy loss distribution.",
    [](PldOrPlan base, double rate) {
        // Every alternative of PldOrPlan is a pointer. The generic lambda dereferences whichever
        // one was converted and calls the poisson_pld overload for that pointee type.
        return std::visit([rate](const auto* pld) { return poisson_pld(*pld, rate); }, base);
    },
    Param<PldOrPlan>{"base"}, Param<double>{"rate"});

// None of the parameters has a default, so config must always be passed; the docstring's ranges
// are checked by the library call, not here.
KESTO_FUNCTION(truncated_poisson_gaussian_pld,
    "Compute the PLD for a truncated Poisson-subsampled Gaussian mechanism.\n"
    "\n"
    "This is the actual sampling used in production DP-SGD. Unlike standard\n"
    "Poisson (variable batch), truncated capping at batch_size_max gives\n"
    "predictable memory usage.\n"
    "\n"
    "Args:\n"
    "    noise_multiplier (float): σ/Δ ratio, must be > 0.\n"
    "    rate (float): Poisson sampling probability, in (0, 1].\n"
    "    batch_size_max (int): Maximum batch size.\n"
    "    dataset_size (int): Total dataset size.\n"
    "    config (DiscretizationConfig): Discretization configuration.\n"
    "\n"
    "Returns:\n"
    "    Pld: The amplified privacy loss distribution.",
    [](double noise_multiplier, double rate, std::uint64_t batch_size_max, std::uint64_t dataset_size,
       const DiscretizationConfig& config) {
        // This passes the arguments straight through; batch_size_max and dataset_size arrive as
        // unsigned 64-bit values, so the conversion rejects negative Python integers before this
        // body runs.
        return truncated_poisson_gaussian_pld(noise_multiplier, rate, batch_size_max, dataset_size, config);
    },
    Param<double>{"noise_multiplier"}, Param<double>{"rate"}, Param<std::uint64_t>{"batch_size_max"},
    Param<std::uint64_t>{"dataset_size"}, Param<DiscretizationConfig>{"config"});

// microbatches is the number of independent Poisson samples that are summed before the single
// noise draw.
KESTO_FUNCTION(parallel_poisson_gaussian_pld,
    "Compute the PLD for a parallel Poisson-subsampled Gaussian mechanism.\n"
    "\n"
    "Models summing multiple independent Poisson samples before adding noise once.\n"
    "Use cases: gradient accumulation (m microbatches) or parallel workers (K workers).\n"
    "\n"
    "Args:\n"
    "    noise_multiplier (float): σ/Δ ratio, must be > 0.\n"
    "    rate (float): Poisson sampling probability, in (0, 1].\n"
    "    microbatches (int): Number of independent samples, > 0.\n"
    "    config (DiscretizationConfig): Discretization configuration.\n"
    "\n"
    "Returns:\n"
    "    Pld: The amplified privacy loss distribution.",
    [](double noise_multiplier, double rate, std::uint64_t microbatches, const DiscretizationConfig& config) {
        // The binding keeps the library's argument order unchanged, so the Param list must stay in
        // this same order.
        return parallel_poisson_gaussian_pld(noise_multiplier, rate, microbatches, config);
    },
    Param<double>{"noise_multiplier"}, Param<double>{"rate"}, Param<std::uint64_t>{"microbatches"},
    Param<DiscretizationConfig>{"config"});

// For k above 1 the library returns the block upper bound that the docstring describes. The
// binding only forwards t and k.
KESTO_FUNCTION(random_allocation_gaussian_pld,
    "Compute the PLD for random allocation applied to the Gaussian mechanism.\n"
    "\n"
    "In k-out-of-t random allocation each record is used in k steps chosen\n"
    "uniformly at random from t. Unlike Monte Carlo, this is deterministic,\n"
    "composable, and reproducible across thread counts.\n"
    "\n"
    "Exact for k = 1. For k > 1 the result is a valid **upper bound** rather\n"
    "than the exact k-out-of-t PLD: the t steps are split into k blocks and the\n"
    "record is placed once per block. Joint convexity of the hockey-stick\n"
    "divergence makes that an upper bound, because a uniformly random partition\n"
    "into blocks induces exactly the uniform distribution over k-subsets.\n"
    "\n"
    "Args:\n"
    "    noise_multiplier (float): σ/Δ ratio, must be > 0.\n"
    "    t (int): Steps per allocation round (number of bins), > 0.\n"
    "    k (int): Steps each record participates in, in [1, t]. Values above 1\n"
    "        return the block upper bound described above.\n"
    "    config (DiscretizationConfig): Discretization configuration.\n"
    "\n"
    "Returns:\n"
    "    Pld: The amplified privacy loss distribution.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If any parameter is out of range or the grid is too large.",
    [](double noise_multiplier, std::uint64_t t, std::uint64_t k, const DiscretizationConfig& config) {
        // The library does the range and grid-size checks; the docstring says they surface in
        // Python as ValueError.
        return random_allocation_gaussian_pld(noise_multiplier, t, k, config);
    },
    Param<double>{"noise_multiplier"}, Param<std::uint64_t>{"t"}, Param<std::uint64_t>{"k"},
    Param<DiscretizationConfig>{"config"});

// gram is flattened row-major, so for num_bins b it should hold b·b values, for example 9 for b =
// 3.
KESTO_FUNCTION(bnb_mc_pld,
    "Compute the BnB PLD via Monte Carlo sampling of the dominating pair.\n"
    "\n"
    "Implements Algorithm 2 of the near-exact privacy amplification method for\n"
    "matrix mechanisms under balls-in-bins sampling.\n"
    "\n"
    "The dominating pair is P = (1/b) Σ N(m_i, σ²I), Q = N(0, σ²I), where\n"
    "the Gram matrix G captures the inner products ⟨m_i, m_j⟩.\n"
    "\n"
    "Args:\n"
    "    gram (list[float]): Flattened row-major b×b Gram matrix.\n"
    "    num_bins (int): Number of bins b.\n"
    "    sigma (float): Noise multiplier σ, must be > 0.\n"
    "    config (DiscretizationConfig): Discretization and Monte Carlo confidence configuration.\n"
    "\n"
    "Returns:\n"
    "    Pld: The privacy loss distribution (asymmetric, remove + add).\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters or configuration are invalid.\n"
    "    RuntimeError: If sampling or PLD construction encounters a numerical failure.",
    [](const std::vector<double>& gram, std::uint64_t num_bins, double sigma, const DiscretizationConfig& config) {
        // config supplies both the grid and the Monte Carlo confidence settings, so one
        // DiscretizationConfig covers the whole call.
        return bnb_mc_pld(gram, num_bins, sigma, config);
    },
    Param<std::vector<double>>{"gram"}, Param<std::uint64_t>{"num_bins"}, Param<double>{"sigma"},
    Param<DiscretizationConfig>{"config"});

// Transcript corpora carry no docstring beyond their text signatures.

KESTO_FUNCTION(register_bnb_transcript_corpus, "",
    [](const std::vector<double>& gram, std::uint64_t num_bins, std::uint64_t num_samples, std::uint64_t seed) {
        // An empty doc string still gives a docstring, because Function::docstring always prepends
        // the derived signature "register_bnb_transcript_corpus(gram, num_bins, num_samples,
        // seed)".
        return register_bnb_transcripts(gram, num_bins, num_samples, seed);
    },
    Param<std::vector<double>>{"gram"}, Param<std::uint64_t>{"num_bins"}, Param<std::uint64_t>{"num_samples"},
    Param<std::uint64_t>{"seed"});

// This takes the handle that the transcript functions share, and releases it through the registry.
KESTO_FUNCTION(drop_bnb_transcript_corpus, "",
    [](std::uint64_t handle) -> Status {
        // drop_bnb_transcript_handle reports nothing here, so the lambda returns a default Status,
        // and the binding sees success for any handle.
        drop_bnb_transcript_handle(handle);
        return {};
    },
    Param<std::uint64_t>{"handle"});

// This takes the same gram and num_bins as the registration, together with sigma and config, and
// builds a PLD from the transcripts stored under handle.
KESTO_FUNCTION(bnb_pld_from_transcript_handle, "",
    [](std::uint64_t handle, const std::vector<double>& gram, std::uint64_t num_bins, double sigma,
       const DiscretizationConfig& config) {
        // The name is the same as the Python function's, but this call resolves to the library
        // function in the balls-in-bins registry header.
        return bnb_pld_from_transcript_handle(handle, gram, num_bins, sigma, config);
    },
    Param<std::uint64_t>{"handle"}, Param<std::vector<double>>{"gram"}, Param<std::uint64_t>{"num_bins"},
    Param<double>{"sigma"}, Param<DiscretizationConfig>{"config"});

// p is the per-iteration inclusion probability. A caller holding the per-example rate must convert
// it first, because the binding passes p unchanged.
KESTO_FUNCTION(bandmf_b_min_sep_warm_mc_pld,
    "Monte Carlo PLD for BandMF with warm-start b-min-sep subsampling\n"
    "\n"
    "Follows the warm-start analysis of b-min-sep sampling for banded matrix\n"
    "factorization: the likelihood ratio is exact, by a backward recursion over steps.\n"
    "\n"
    "Args:\n"
    "    strategy_coef: First column of the BandMF strategy matrix C (length = bandwidth).\n"
    "    n_steps: Total training iterations n.\n"
    "    p: Per-iteration Poisson inclusion probability p (Algorithm 2), not the per-example rate p_0.\n"
    "    sigma: Raw noise multiplier σ (same as BandMf noise_multiplier).\n"
    "    config: Discretization and Monte Carlo confidence configuration.",
    [](const std::vector<double>& strategy_coef, std::uint64_t n_steps, double p, double sigma,
       const DiscretizationConfig& config) {
        // strategy_coef's length is the bandwidth, so it is passed as a vector of any length, and
        // n_steps is passed separately.
        return bandmf_b_min_sep_warm_mc_pld(strategy_coef, n_steps, p, sigma, config);
    },
    Param<std::vector<double>>{"strategy_coef"}, Param<std::uint64_t>{"n_steps"}, Param<double>{"p"},
    Param<double>{"sigma"}, Param<DiscretizationConfig>{"config"});

// This is the b-min-sep counterpart of the balls-in-bins registration. seed makes the sampled
// corpus reproducible for the registry.
KESTO_FUNCTION(register_b_min_sep_transcript_corpus, "",
    [](const std::vector<double>& strategy_coef, std::uint64_t n_steps, double p, std::uint64_t num_samples,
       std::uint64_t seed) { return register_b_min_sep_transcripts(strategy_coef, n_steps, p, num_samples, seed); },
    Param<std::vector<double>>{"strategy_coef"}, Param<std::uint64_t>{"n_steps"}, Param<double>{"p"},
    Param<std::uint64_t>{"num_samples"}, Param<std::uint64_t>{"seed"});

// This is the b-min-sep counterpart of drop_bnb_transcript_corpus.
KESTO_FUNCTION(drop_b_min_sep_transcript_corpus, "",
    [](std::uint64_t handle) -> Status {
        drop_b_min_sep_transcript_handle(handle);
        // An empty Status means success, so this drop always reports success.
        return {};
    },
    Param<std::uint64_t>{"handle"});

// This takes no n_steps, unlike bandmf_b_min_sep_warm_mc_pld; only the handle, strategy_coef, p,
// sigma and config are forwarded.
KESTO_FUNCTION(bandmf_b_min_sep_pld_from_transcript_handle, "",
    [](std::uint64_t handle, const std::vector<double>& strategy_coef, double p, double sigma,
       const DiscretizationConfig& config) {
        // The unprefixed pld_from_transcript_handle is the b-min-sep registry function, chosen by
        // its argument types.
        return pld_from_transcript_handle(handle, strategy_coef, p, sigma, config);
    },
    Param<std::uint64_t>{"handle"}, Param<std::vector<double>>{"strategy_coef"}, Param<double>{"p"},
    Param<double>{"sigma"}, Param<DiscretizationConfig>{"config"});

}  // namespace

// The rows come back in definition order with no sentinel row.
std::span<const PyMethodDef> amplification_functions() { return family.rows(); }

}  // namespace kesto::py
