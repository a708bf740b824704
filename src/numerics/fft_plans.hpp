#pragma once
// The transform buffers, the process-wide cache of transform plans that the
// convolutions share, and the transforms themselves. Which library computes
// them (fft_backend.hpp) is chosen when building; this interface is the same.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace kesto {

// A complex number as the transforms store it: real part, imaginary part.
using TransformComplex = double[2];

// An array aligned to 64 bytes (what the transforms' SIMD code expects), taken
// from and given back to a process-wide cache of released buffers (see
// fft_plans.cpp). Its contents start undefined. Throws AllocationError when
// it does not fit in memory.
class TransformBuffer {
public:
    explicit TransformBuffer(std::size_t bins);
    ~TransformBuffer();
    TransformBuffer(const TransformBuffer&) = delete;
    TransformBuffer& operator=(const TransformBuffer&) = delete;

    // The n / 2 + 1 complex bins of a spectrum, in the backend's order
    // (fft_backend.hpp), which the products and powers of bins do not see.
    TransformComplex* bins() const { return data_; }
    // The real signal of an in-place transform: the first 2 (n / 2 + 1) doubles.
    double* signal() const { return reinterpret_cast<double*>(data_); }

private:
    TransformComplex* data_;
    std::size_t bytes_;
};

enum class TransformDirection { Forward, Inverse };

// One in-place transform: real-to-complex (forward) or complex-to-real
// (inverse) of a real signal of `length` points, which occupies the first
// `length` doubles of an array of length / 2 + 1 complex bins. In place, one
// array is half the memory (and FFTW's estimated plans ran about 1.5 times
// faster than out of place on the long lengths of self-composition).
struct TransformKey {
    std::uint64_t length;
    TransformDirection direction;

    bool operator==(const TransformKey&) const = default;
};

namespace fft_backend {
struct Plan;
}  // namespace fft_backend

// The process-wide plan cache. Plans are never changed or destroyed once
// made, and run on caller-owned buffers, so any number of threads share them.
class Planner {
public:
    // The plan of `key`: made on this thread if no thread has started it, else
    // waited for. Throws AllocationError when its tables do not fit in memory.
    const fft_backend::Plan& plan(TransformKey key);

    // Runs work, which needs the plans of `keys`, while those missing from
    // the cache are made, in the order given. Making a plan takes up to a
    // fifth of a second on the longest transforms (computing their twiddle
    // factors): meanwhile the work fills its buffers and runs the transforms
    // whose plans are made. Whichever thread needs a plan no thread has
    // started makes it.
    void run_while_planning(const std::vector<TransformKey>& keys, const std::function<void()>& work);

private:
    struct KeyHash {
        std::size_t operator()(const TransformKey& key) const noexcept {
            return std::hash<std::uint64_t>{}(key.length * 2 + (key.direction == TransformDirection::Inverse ? 1 : 0));
        }
    };
    // An entry is claimed by the thread that makes its plan; the others wait
    // on `settled_` until it is settled. One that could not be planned is
    // settled without a plan and dropped from the cache, so that a later call
    // tries again.
    struct Entry {
        bool settled = false;
        const fft_backend::Plan* plan = nullptr;
    };
    using Claim = std::pair<TransformKey, std::shared_ptr<Entry>>;
    // The entry of key, and whether this thread claimed it (it had none);
    // with until_busy, no entry when the key has none and another thread
    // holds a claim.
    std::pair<std::shared_ptr<Entry>, bool> claim(TransformKey key, bool until_busy = false);
    // Whether any of the keys has no plan yet.
    bool any_missing(const std::vector<TransformKey>& keys);
    // Makes and settles the claimed plans, in order.
    void make_claimed(const std::vector<Claim>& claims) noexcept;
    // Claims and makes, in order, the plans of the keys that no thread has
    // claimed, until another thread holds a claim.
    void make_missing_until_busy(const std::vector<TransformKey>& keys);
    void settle(const Claim& claim, const fft_backend::Plan* plan);

    std::mutex mutex_;  // guards entries_ and every Entry; held only to look up, claim or settle
    std::condition_variable settled_;
    std::unordered_map<TransformKey, std::shared_ptr<Entry>, KeyHash> entries_;
    std::size_t unsettled_ = 0;  // claimed entries not yet settled
};

Planner& get_planner();

// The transform of `key` in place on `buffer` (of key.length / 2 + 1 bins),
// with the cached plan. Our own transform returns early, the buffer unfinished,
// once stop_requested() holds; the caller discards it.
void run_transform(TransformKey key, const TransformBuffer& buffer);

}  // namespace kesto
