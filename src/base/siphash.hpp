#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds).

#include <cstdint>
#include <span>

namespace kesto {

std::uint64_t siphash13(std::uint64_t key0, std::uint64_t key1, std::span<const std::uint8_t> data);

}  // namespace kesto
