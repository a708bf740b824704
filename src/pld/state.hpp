#pragma once
// A PLD as a self-contained byte string, for pickling and copying across
// processes: a magic tag, a format version, every field bit for bit in
// little-endian order, and a SipHash-1-3 digest of all that precedes it.
// Decoding checks the tag, version, digest, sizes and every invariant, so a
// damaged or foreign string is refused instead of becoming a wrong PLD.

#include <cstdint>
#include <span>
#include <string>

#include "base/error.hpp"
#include "pld/distribution.hpp"

namespace kesto {

std::string encode_state(const PrivacyLossDistribution& pld);

// InvalidParameter "Pld state ..." for anything encode_state did not produce.
Result<PrivacyLossDistribution> decode_state(std::span<const std::uint8_t> bytes);

}  // namespace kesto
