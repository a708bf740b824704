#include "numerics/fft_plans.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "panic.hpp"

namespace kesto {

namespace {

// FFTW_ESTIMATE: measured plans run up to twice as fast, but making one takes
// seconds to minutes on the lengths self-composition uses (40 s at 2^20), far
// more than the transforms they would save in a process; they would also pick
// their algorithm, hence their roundings, by timing, differently per run.
constexpr unsigned kPlannerFlags = FFTW_ESTIMATE;

// Transform buffers are long (up to 256 MB) and each composition needs one or
// two: faulting in fresh pages for every call cost as much as a transform.
// Released buffers are kept for the next call of the same length, a few at
// most; the lock is held only to take or give one.
class BufferCache {
public:
    void* take(std::size_t bytes) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = kept_.begin(); it != kept_.end(); ++it) {
                if (it->bytes == bytes) {
                    void* data = it->data;
                    kept_.erase(it);
                    return data;
                }
            }
        }
        void* data = fftw_malloc(bytes);
        if (data == nullptr) throw std::bad_alloc();
        return data;
    }

    void give(void* data, std::size_t bytes) {
        void* evicted = nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            kept_.insert(kept_.begin(), Kept{data, bytes});
            if (kept_.size() > kKeep) {
                evicted = kept_.back().data;
                kept_.pop_back();
            }
        }
        fftw_free(evicted);
    }

private:
    static constexpr std::size_t kKeep = 2;
    struct Kept {
        void* data;
        std::size_t bytes;
    };
    std::mutex mutex_;
    std::vector<Kept> kept_;  // most recently given first
};

BufferCache& buffer_cache() {
    // Never destroyed, like the planner: buffers may be given back during exit.
    static BufferCache* const cache = new BufferCache;
    return *cache;
}

}  // namespace

TransformBuffer::TransformBuffer(std::size_t bins)
    : data_(static_cast<fftw_complex*>(buffer_cache().take(sizeof(fftw_complex) * bins))),
      bytes_(sizeof(fftw_complex) * bins) {}

TransformBuffer::~TransformBuffer() { buffer_cache().give(data_, bytes_); }

PlansAhead::~PlansAhead() {
    if (planning_.joinable()) planning_.join();
}

fftw_plan Planner::plan(TransformKey key) {
    for (;;) {
        const auto [entry, claimed] = claim(key);
        if (claimed) {
            fftw_plan made = nullptr;
            try {
                made = make(key, planning_array(key.length));
            } catch (...) {
                settle({key, entry}, nullptr);
                throw;
            }
            settle({key, entry}, made);
            KESTO_ASSERT(made != nullptr, "FFTW could not plan a transform of length " + std::to_string(key.length));
            return made;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        settled_.wait(lock, [&] { return entry->settled; });
        if (entry->plan != nullptr) return entry->plan;
        // The thread that claimed it could not plan it: try here.
    }
}

PlansAhead Planner::plan_ahead(const std::vector<TransformKey>& keys) {
    std::vector<Claim> claims;
    std::uint64_t longest = 0;
    for (const TransformKey& key : keys) {
        const auto [entry, claimed] = claim(key);
        if (claimed) {
            claims.emplace_back(key, entry);
            longest = std::max(longest, key.length);
        }
    }
    if (claims.empty()) return {};
    // Allocated here, so that a failure reaches the caller; the claims are
    // given up first, since other threads may be waiting for them.
    std::shared_ptr<PlanningArray> array;
    try {
        array = std::make_shared<PlanningArray>(planning_array(longest));
    } catch (...) {
        for (const Claim& claim : claims) settle(claim, nullptr);
        throw;
    }
    const auto make_claimed = [this, claims, array] {
        for (const Claim& claim : claims) settle(claim, make(claim.first, *array));
    };
    try {
        return PlansAhead(std::thread(make_claimed));
    } catch (const std::system_error&) {
        // No thread to spare: the claimed plans are made here and now.
        make_claimed();
        return {};
    }
}

std::pair<std::shared_ptr<Planner::Entry>, bool> Planner::claim(TransformKey key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto [found, claimed] = entries_.try_emplace(key);
    if (claimed) found->second = std::make_shared<Entry>();
    return {found->second, claimed};
}

Planner::PlanningArray Planner::planning_array(std::uint64_t length) {
    PlanningArray array(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (length / 2 + 1))), &fftw_free);
    if (array == nullptr) throw std::bad_alloc();
    return array;
}

fftw_plan Planner::make(TransformKey key, const PlanningArray& array) {
    const std::lock_guard<std::mutex> lock(fftw_mutex_);
    fftw_iodim64 dim{static_cast<std::ptrdiff_t>(key.length), 1, 1};
    double* signal = reinterpret_cast<double*>(array.get());
    return key.direction == TransformDirection::forward
               ? fftw_plan_guru64_dft_r2c(1, &dim, 0, nullptr, signal, array.get(), kPlannerFlags)
               : fftw_plan_guru64_dft_c2r(1, &dim, 0, nullptr, array.get(), signal, kPlannerFlags);
}

void Planner::settle(const Claim& claim, fftw_plan plan) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        claim.second->settled = true;
        claim.second->plan = plan;
        if (plan == nullptr) entries_.erase(claim.first);
    }
    settled_.notify_all();
}

Planner& get_planner() {
    // Never destroyed: plans stay valid for convolutions running during exit.
    static Planner* const planner = new Planner;
    return *planner;
}

}  // namespace kesto
