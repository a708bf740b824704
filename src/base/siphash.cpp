/*
 * Computes SipHash-1-3 of a byte span under a two-word key. The key seeds four state words, each
 * full eight-byte little-endian word is absorbed with one round, and a final word carries the
 * leftover bytes. Three rounds then mix the state, which is folded into one value.
 */
#include "base/siphash.hpp"

#include <bit>

namespace kesto {

namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
        v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
    }

    void absorb(std::uint64_t word) {
        v3 ^= word;
        round();
        v0 ^= word;
    }
};

std::uint64_t load_le64(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i) word |= std::uint64_t{bytes[i]} << (8 * i);
    return word;
}

}  // namespace

std::uint64_t siphash13(std::uint64_t key0, std::uint64_t key1, std::span<const std::uint8_t> data) {
    SipState s{key0 ^ 0x736f6d6570736575ULL, key1 ^ 0x646f72616e646f6dULL, key0 ^ 0x6c7967656e657261ULL,
               key1 ^ 0x7465646279746573ULL};
    const std::size_t full_words = data.size() / 8;
    for (std::size_t i = 0; i < full_words; ++i) s.absorb(load_le64(data.data() + 8 * i, 8));
    const std::size_t tail = data.size() % 8;
    // The top byte holds the length mod 256, so inputs that differ only by trailing zero bytes
    // hash differently; an empty span still absorbs this one word.
    s.absorb(load_le64(data.data() + 8 * full_words, tail) | (std::uint64_t{data.size() & 0xff} << 56));
    s.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace kesto
