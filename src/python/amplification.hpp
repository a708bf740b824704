#pragma once
// Python functions of the analytic sampling amplifications.

#include "python/toolkit.hpp"

namespace kesto::py {

KESTO_DECLARE_FUNCTION(poisson_pld);
KESTO_DECLARE_FUNCTION(truncated_poisson_gaussian_pld);
KESTO_DECLARE_FUNCTION(parallel_poisson_gaussian_pld);
KESTO_DECLARE_FUNCTION(register_bnb_transcript_corpus);
KESTO_DECLARE_FUNCTION(drop_bnb_transcript_corpus);
KESTO_DECLARE_FUNCTION(bnb_pld_from_transcript_handle);
KESTO_DECLARE_FUNCTION(bandmf_b_min_sep_warm_mc_pld);
KESTO_DECLARE_FUNCTION(register_b_min_sep_transcript_corpus);
KESTO_DECLARE_FUNCTION(drop_b_min_sep_transcript_corpus);
KESTO_DECLARE_FUNCTION(bandmf_b_min_sep_pld_from_transcript_handle);

}  // namespace kesto::py
