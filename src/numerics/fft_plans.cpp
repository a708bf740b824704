#include "numerics/fft_plans.hpp"

#include <algorithm>
#include <new>
#include <string>

#include "base/panic.hpp"
#include "parallel/pool.hpp"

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

fftw_plan Planner::plan(TransformKey key) {
    for (;;) {
        const auto [entry, claimed] = claim(key);
        if (claimed) {
            fftw_plan made = nullptr;
            try {
                const std::lock_guard<std::mutex> fftw_lock(fftw_mutex_);
                made = make(key);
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

void Planner::run_while_planning(const std::vector<TransformKey>& keys, const std::function<void()>& work) {
    if (!any_missing(keys)) {
        work();
        return;
    }
    // This thread makes the plans, and joins the work once they are made or
    // another thread makes one; the work starts on a free worker if any. A
    // planning thread of its own beside two busy workers gained a tenth on the
    // longest single-direction transforms but raised the peak memory of two
    // directions composed at once: their buffers were then all live while the
    // planner held its own.
    parallel_invoke(work, [&] { make_missing_until_busy(keys); });
}

bool Planner::any_missing(const std::vector<TransformKey>& keys) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(keys.begin(), keys.end(), [&](const TransformKey& key) {
        const auto found = entries_.find(key);
        return found == entries_.end() || found->second->plan == nullptr;
    });
}

void Planner::make_claimed(const std::vector<Claim>& claims) noexcept {
    for (const Claim& claim : claims) {
        fftw_plan made = nullptr;
        try {
            const std::lock_guard<std::mutex> fftw_lock(fftw_mutex_);
            made = make(claim.first);
        } catch (...) {
            // Settled without a plan: the thread that needs it makes it, and reports a failure.
        }
        settle(claim, made);
    }
}

void Planner::make_missing_until_busy(const std::vector<TransformKey>& keys) {
    for (const TransformKey& key : keys) {
        const auto [entry, claimed] = claim(key, /*until_busy=*/true);
        if (entry == nullptr) return;
        if (claimed) make_claimed({{key, entry}});
    }
}

std::pair<std::shared_ptr<Planner::Entry>, bool> Planner::claim(TransformKey key, bool until_busy) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(key);
    if (found != entries_.end()) return {found->second, false};
    if (until_busy && unsettled_ > 0) return {nullptr, false};
    ++unsettled_;
    return {entries_.emplace(key, std::make_shared<Entry>()).first->second, true};
}

fftw_plan Planner::make(TransformKey key) {
    // FFTW reads only the alignment of the arrays it plans for with
    // FFTW_ESTIMATE, never their contents: the array is never touched, so it
    // takes address space but no memory.
    const std::unique_ptr<fftw_complex, decltype(&fftw_free)> array(
        static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (key.length / 2 + 1))), &fftw_free);
    if (array == nullptr) throw std::bad_alloc();
    fftw_iodim64 dim{static_cast<std::ptrdiff_t>(key.length), 1, 1};
    double* signal = reinterpret_cast<double*>(array.get());
    return key.direction == TransformDirection::Forward
               ? fftw_plan_guru64_dft_r2c(1, &dim, 0, nullptr, signal, array.get(), kPlannerFlags)
               : fftw_plan_guru64_dft_c2r(1, &dim, 0, nullptr, array.get(), signal, kPlannerFlags);
}

void Planner::settle(const Claim& claim, fftw_plan plan) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        --unsettled_;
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
