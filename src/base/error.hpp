#pragma once
// The library's one error type. Every fallible operation returns Result<T>;
// only the host's binding turns a PldError into an exception.

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

namespace kesto {

class PldError {
public:
    struct DiscretizationMismatch { double left; double right; };
    struct InvalidParameter { std::string detail; };
    struct NumericalError { std::string detail; };
    struct ConvolutionTooLarge { std::uint64_t required; std::uint64_t limit; };
    struct InfiniteBounds { std::string detail; };
    // Not one of the user-facing kinds: the call was asked to stop (parallel/interrupt.hpp).
    // The host already knows why (its poll hook saw the stop request), so it
    // carries no payload and its message is never shown.
    struct Interrupted {};
    using Kind = std::variant<DiscretizationMismatch, InvalidParameter, NumericalError,
                              ConvolutionTooLarge, InfiniteBounds, Interrupted>;

    PldError(Kind kind) : kind_(std::move(kind)) {}

    static PldError discretization_mismatch(double left, double right) {
        return PldError(Kind{DiscretizationMismatch{left, right}});
    }
    static PldError invalid_parameter(std::string detail) { return PldError(Kind{InvalidParameter{std::move(detail)}}); }
    static PldError numerical(std::string detail) { return PldError(Kind{NumericalError{std::move(detail)}}); }
    static PldError convolution_too_large(std::uint64_t required, std::uint64_t limit) {
        return PldError(Kind{ConvolutionTooLarge{required, limit}});
    }
    static PldError infinite_bounds(std::string detail) { return PldError(Kind{InfiniteBounds{std::move(detail)}}); }
    static PldError interrupted() { return PldError(Kind{Interrupted{}}); }

    const Kind& kind() const { return kind_; }
    template <class K> bool is() const { return std::holds_alternative<K>(kind_); }

    // The complete user-facing text.
    std::string message() const;
    // True for NumericalError and ConvolutionTooLarge, failures of the computation rather
    // than of its arguments, which the host reports as runtime errors.
    bool is_runtime_error() const;

private:
    Kind kind_;
};

template <class T>
using Result = std::expected<T, PldError>;
using Status = std::expected<void, PldError>;

// `return fail(PldError::invalid_parameter(...));` inside a function returning Result<T>.
inline std::unexpected<PldError> fail(PldError error) { return std::unexpected<PldError>(std::move(error)); }

}  // namespace kesto

// Early return of a failure, inside a function returning Result<T> or Status:
//   auto pmf = KESTO_TRY(build_pmf(...));   // the value, moved out of the Result
//   KESTO_TRY(validate(...));               // a Status: nothing to take
// A GCC/Clang statement expression: on failure the enclosing function returns
// the PldError; otherwise the expression yields the value. Do not nest it.
#define KESTO_TRY(...)                                                                       \
    ({                                                                                       \
        auto kesto_try_result = (__VA_ARGS__);                                               \
        if (!kesto_try_result) return ::kesto::fail(std::move(kesto_try_result.error()));    \
        *std::move(kesto_try_result);                                                        \
    })
