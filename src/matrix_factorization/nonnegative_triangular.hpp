#pragma once
// Small upper-triangular matrices with non-negative entries. Products of such
// matrices only add and multiply non-negative numbers, so no rounding error is
// ever amplified by a cancellation: each entry of a computed product carries a
// relative error of at most the sum of its factors' errors plus (Size + 1)
// units in the last place.

#include <array>
#include <cstddef>

namespace kesto {

template <std::size_t Size>
struct NonnegativeTriangular {
    std::array<std::array<double, Size>, Size> a{};

    NonnegativeTriangular operator*(const NonnegativeTriangular& other) const {
        NonnegativeTriangular product;
        for (std::size_t r = 0; r < Size; ++r) {
            for (std::size_t c = r; c < Size; ++c) {
                double sum = 0.0;
                for (std::size_t t = r; t <= c; ++t) sum += a[r][t] * other.a[t][c];
                product.a[r][c] = sum;
            }
        }
        return product;
    }

    std::array<double, Size> operator*(const std::array<double, Size>& v) const {
        std::array<double, Size> out{};
        for (std::size_t r = 0; r < Size; ++r) {
            double sum = 0.0;
            for (std::size_t c = r; c < Size; ++c) sum += a[r][c] * v[c];
            out[r] = sum;
        }
        return out;
    }
};

}  // namespace kesto
