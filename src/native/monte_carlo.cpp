/*
 * Splits the Monte Carlo accountants into steps that a caller can spread over workers. A
 * *_num_samples call runs the checks and returns the per-direction sample count. *_shard_losses
 * calls draw the losses of shard ranges with the interpreter released and return them as bytes.
 * mc_direction_pld turns one direction's complete set of losses into a one-direction PLD, and
 * mc_pld_from_directions joins a remove direction with an add direction. mc_direction_pld sorts
 * the losses it receives, so the order in which the ranges are concatenated does not matter.
 */
#include "native/monte_carlo.hpp"

#include <cstdint>

#include "amplification/b_min_sep/mc.hpp"
#include "amplification/balls_in_bins/monte_carlo.hpp"
#include "amplification/monte_carlo/confidence.hpp"
#include "native/float_buffer.hpp"
#include "binding/function.hpp"
#include "binding/shared_classes.hpp"

namespace kesto::py {

namespace {

FunctionTable family;

// A range's losses leave as bytes; the sampling touches no Python object, so
// other threads of the process run meanwhile.
template <class Compute>
Result<FloatBytes> losses_without_interpreter(const Compute& compute) {
    // compute runs inside an immediately invoked lambda so that `released` is destroyed, taking
    // the interpreter back, before the result is inspected and before anything Python-facing is
    // built.
    Result<std::vector<double>> losses = [&] {
        // While this object lives, compute may read only C++ data and spans into buffers that are
        // already acquired; any Python object it touched would run without the interpreter held.
        const WithoutInterpreter released;
        return compute();
    }();
    if (!losses) return fail(std::move(losses.error()));
    // The vector is moved, not copied. ToPython<FloatBytes> later writes 8 raw little-endian bytes
    // per loss, so 1000 losses leave as an 8000-byte bytes object.
    return FloatBytes{std::move(*losses)};
}

KESTO_FUNCTION(bnb_mc_num_samples,
    "The checks of kesto_accounting.bnb_mc_pld, in its order, and its sample count per direction.\n"
    "\n"
    "Args:\n"
    "    gram (bytes-like): Flattened row-major b×b Gram matrix, float64 values.\n"
    "    num_bins (int): Number of bins b.\n"
    "    sigma (float): Noise multiplier σ, must be > 0.\n"
    "    config (DiscretizationConfig): Discretization and Monte Carlo confidence configuration.\n"
    "\n"
    "Returns:\n"
    "    int: The number of privacy losses drawn per direction.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters or configuration are invalid.\n"
    "    RuntimeError: If the Gram matrix cannot be factored.",
    [](const FloatBuffer<false>& gram, std::uint64_t num_bins, double sigma,
       const DiscretizationConfig& config) -> Result<std::uint64_t> {
        // Only the count, the plan's first member, is returned. gram is read through a span into
        // the caller's buffer, which FloatBuffer accepted only as C-contiguous float64 values or
        // raw bytes, a multiple of 8 bytes long and 8-byte aligned.
        return KESTO_TRY(bnb_mc_plan(gram.values(), num_bins, sigma, config, Sampling::InShardRanges)).first;
    },
    Param<FloatBuffer<false>>{"gram"}, Param<std::uint64_t>{"num_bins"}, Param<double>{"sigma"},
    Param<DiscretizationConfig>{"config"});

// Worked seed: with seed 10, shard 3 of the add direction (stream 1) uses 10 + 6 + 1 = 17. The
// remove direction's shards use even offsets from the seed and the add direction's use odd ones,
// so the two directions of one run never share a generator seed.
KESTO_FUNCTION(bnb_mc_shard_losses,
    "The balls-in-bins privacy losses of shards [first_shard, last_shard) of one direction.\n"
    "\n"
    "Shard c draws from the generator seeded with seed + 2c + stream, so these are\n"
    "exactly the losses kesto_accounting.bnb_mc_pld draws for those shards.\n"
    "\n"
    "Args:\n"
    "    gram (bytes-like): Flattened row-major b×b Gram matrix, float64 values.\n"
    "    num_bins (int): Number of bins b.\n"
    "    sigma (float): Noise multiplier σ, must be > 0.\n"
    "    seed (int): The configuration's Monte Carlo seed.\n"
    "    stream (int): 0 for the remove direction, 1 for add.\n"
    "    first_shard (int): The first shard of the range.\n"
    "    last_shard (int): One past the last shard of the range.\n"
    "    num_samples (int): Samples per direction of the whole run.\n"
    "\n"
    "Returns:\n"
    "    bytes: The losses in sample order, float64 values.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters are invalid.\n"
    "    RuntimeError: If the Gram matrix cannot be factored.",
    [](const FloatBuffer<false>& gram, std::uint64_t num_bins, double sigma, std::uint64_t seed, std::uint64_t stream,
       std::uint64_t first_shard, std::uint64_t last_shard, std::uint64_t num_samples) {
        // The shard range is computed with the interpreter released. The lambda captures by
        // reference, which holds because it runs before this call returns.
        return losses_without_interpreter([&] {
            return bnb_shard_range_losses(gram.values(), num_bins, sigma, seed, stream, first_shard, last_shard,
                                          num_samples);
        });
    },
    Param<FloatBuffer<false>>{"gram"}, Param<std::uint64_t>{"num_bins"}, Param<double>{"sigma"},
    Param<std::uint64_t>{"seed"}, Param<std::uint64_t>{"stream"}, Param<std::uint64_t>{"first_shard"},
    Param<std::uint64_t>{"last_shard"}, Param<std::uint64_t>{"num_samples"});

// strategy_coef crosses as a converted list of floats, not as a buffer like gram.
KESTO_FUNCTION(bandmf_b_min_sep_warm_mc_num_samples,
    "The checks of kesto_accounting.bandmf_b_min_sep_warm_mc_pld, in its order, and its sample count per direction.\n"
    "\n"
    "Args:\n"
    "    strategy_coef (list[float]): First column of the BandMF strategy matrix C.\n"
    "    n_steps (int): Total training iterations n.\n"
    "    p (float): Per-iteration Poisson inclusion probability.\n"
    "    sigma (float): Raw noise multiplier σ.\n"
    "    config (DiscretizationConfig): Discretization and Monte Carlo confidence configuration.\n"
    "\n"
    "Returns:\n"
    "    int: The number of privacy losses drawn per direction.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters or configuration are invalid.",
    [](const std::vector<double>& strategy_coef, std::uint64_t n_steps, double p, double sigma,
       const DiscretizationConfig& config) -> Result<std::uint64_t> {
        // The plan is made with the same Sampling::InShardRanges argument as in
        // bnb_mc_num_samples, and only its first member, the count, is returned.
        const auto plan = KESTO_TRY(
            bandmf_b_min_sep_warm_mc_plan(strategy_coef, n_steps, p, sigma, config, Sampling::InShardRanges));
        return plan.first;
    },
    Param<std::vector<double>>{"strategy_coef"}, Param<std::uint64_t>{"n_steps"}, Param<double>{"p"},
    Param<double>{"sigma"}, Param<DiscretizationConfig>{"config"});

// Takes no configuration, unlike the num_samples call; the seed and num_samples that the
// configuration would supply come from the caller instead.
KESTO_FUNCTION(bandmf_b_min_sep_shard_losses,
    "The BandMF b-min-sep privacy losses of shards [first_shard, last_shard) of one direction.\n"
    "\n"
    "Shard c draws from the generator seeded with seed + 2c + stream, so these are\n"
    "exactly the losses kesto_accounting.bandmf_b_min_sep_warm_mc_pld draws for those shards.\n"
    "\n"
    "Args:\n"
    "    strategy_coef (list[float]): First column of the BandMF strategy matrix C.\n"
    "    n_steps (int): Total training iterations n.\n"
    "    p (float): Per-iteration Poisson inclusion probability.\n"
    "    sigma (float): Raw noise multiplier σ.\n"
    "    seed (int): The configuration's Monte Carlo seed.\n"
    "    stream (int): 0 for the remove direction, 1 for add.\n"
    "    first_shard (int): The first shard of the range.\n"
    "    last_shard (int): One past the last shard of the range.\n"
    "    num_samples (int): Samples per direction of the whole run.\n"
    "\n"
    "Returns:\n"
    "    bytes: The losses in sample order, float64 values.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If parameters are invalid.",
    [](const std::vector<double>& strategy_coef, std::uint64_t n_steps, double p, double sigma, std::uint64_t seed,
       std::uint64_t stream, std::uint64_t first_shard, std::uint64_t last_shard, std::uint64_t num_samples) {
        // strategy_coef was converted to a vector before the interpreter is released, so the draw
        // reads only C++ memory.
        return losses_without_interpreter([&] {
            return b_min_sep_shard_range_losses(strategy_coef, n_steps, p, sigma, seed, stream, first_shard,
                                                last_shard, num_samples);
        });
    },
    Param<std::vector<double>>{"strategy_coef"}, Param<std::uint64_t>{"n_steps"}, Param<double>{"p"},
    Param<double>{"sigma"}, Param<std::uint64_t>{"seed"}, Param<std::uint64_t>{"stream"},
    Param<std::uint64_t>{"first_shard"}, Param<std::uint64_t>{"last_shard"}, Param<std::uint64_t>{"num_samples"});

// The losses must be a writable buffer because the sort happens in the caller's memory.
// FloatBuffer<true>::of refuses a bytes object with a TypeError that names its type, and after a
// call the caller's bytearray holds the losses in sorted order.
KESTO_FUNCTION(mc_direction_pld,
    "One direction of a Monte Carlo PLD from all of its privacy losses.\n"
    "\n"
    "The confidence-band PMF the Monte Carlo accountants build from a direction's\n"
    "samples, as a symmetric PLD whose mc_resolution is the achieved resolution.\n"
    "The losses are sorted in place; their order on entry plays no part.\n"
    "\n"
    "Args:\n"
    "    losses (writable bytes-like): The direction's losses, float64 values.\n"
    "    config (DiscretizationConfig): Discretization and Monte Carlo confidence configuration.\n"
    "\n"
    "Returns:\n"
    "    Pld: The one-direction PLD.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If there are too few losses or the configuration is invalid.\n"
    "    RuntimeError: If a loss is not finite or the confidence construction fails.",
    [](const FloatBuffer<true>& losses, const DiscretizationConfig& config) -> Result<PrivacyLossDistribution> {
        // samples_to_pmf returns the confidence-band PMF together with the resolution it achieved.
        auto [pmf, resolution] = KESTO_TRY(samples_to_pmf(losses.values(), config));
        auto pld = PrivacyLossDistribution::new_symmetric(std::move(pmf));
        // The failure probability and the resolution are stored on the PLD so that
        // mc_pld_from_directions can recover the direction from the Pld object alone, reading only
        // its remove side.
        pld.estimation_failure_probability = config.mc_failure_probability;
        pld.mc_resolution = resolution;
        return pld;
    },
    Param<FloatBuffer<true>>{"losses"}, Param<DiscretizationConfig>{"config"});

// The remove and add PLDs are expected to come from separate mc_direction_pld calls over streams 0
// and 1; only their shape is checked.
KESTO_FUNCTION(mc_pld_from_directions,
    "The asymmetric Monte Carlo PLD of two directions built by mc_direction_pld.\n"
    "\n"
    "Args:\n"
    "    remove (Pld): The remove direction, from mc_direction_pld.\n"
    "    add (Pld): The add direction, from mc_direction_pld.\n"
    "    config (DiscretizationConfig): The configuration both were built with.\n"
    "\n"
    "Returns:\n"
    "    Pld: The PLD, equal to the one the local call returns.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If a direction is not a one-direction Monte Carlo PLD.",
    [](PldRef remove, PldRef add, const DiscretizationConfig& config) -> Result<PrivacyLossDistribution> {
        for (const PldRef direction : {remove, add}) {
            // A PLD with its own add side, or one for which is_monte_carlo() reports false, is
            // refused before any work.
            if (direction->add || !direction->is_monte_carlo()) {
                return fail(PldError::invalid_parameter("a direction must be a one-direction Monte Carlo PLD"));
            }
        }
        // Each direction contributes its remove PMF and its stored resolution, and the add PLD's
        // remove side becomes the add direction. config is used as given; nothing here compares it
        // with the configuration the directions were built with.
        return monte_carlo_pld({remove->remove, remove->mc_resolution}, {add->remove, add->mc_resolution}, config);
    },
    Param<PldRef>{"remove"}, Param<PldRef>{"add"}, Param<DiscretizationConfig>{"config"});

}  // namespace

// The module joins these rows last, after every other family's.
std::span<const PyMethodDef> monte_carlo_functions() { return family.rows(); }

}  // namespace kesto::py
