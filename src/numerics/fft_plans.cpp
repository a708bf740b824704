#include "numerics/fft_plans.hpp"

#include <algorithm>
#include <new>

#include "base/format.hpp"
#include "numerics/fft_backend.hpp"
#include "parallel/pool.hpp"
#include "base/allocation.hpp"

namespace kesto {

namespace {

constexpr std::align_val_t kBufferAlignment{64};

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
        void* data = ::operator new(bytes, kBufferAlignment, std::nothrow);
        if (data == nullptr) {
            throw AllocationError("not enough memory for a transform buffer of " + decimal(bytes) + " bytes");
        }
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
        if (evicted != nullptr) ::operator delete(evicted, kBufferAlignment);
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
    : data_(static_cast<TransformComplex*>(buffer_cache().take(sizeof(TransformComplex) * bins))),
      bytes_(sizeof(TransformComplex) * bins) {}

TransformBuffer::~TransformBuffer() { buffer_cache().give(data_, bytes_); }

const fft_backend::Plan& Planner::plan(TransformKey key) {
    key = fft_backend::plan_key(key);
    for (;;) {
        const auto [entry, claimed] = claim(key);
        if (claimed) {
            const fft_backend::Plan* made = nullptr;
            try {
                made = fft_backend::make_plan(key);
            } catch (...) {
                settle({key, entry}, nullptr);
                throw;
            }
            settle({key, entry}, made);
            return *made;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        settled_.wait(lock, [&] { return entry->settled; });
        if (entry->plan != nullptr) return *entry->plan;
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
        const auto found = entries_.find(fft_backend::plan_key(key));
        return found == entries_.end() || found->second->plan == nullptr;
    });
}

void Planner::make_claimed(const std::vector<Claim>& claims) noexcept {
    for (const Claim& claim : claims) {
        const fft_backend::Plan* made = nullptr;
        try {
            made = fft_backend::make_plan(claim.first);
        } catch (...) {
            // Settled without a plan: the thread that needs it makes it, and reports a failure.
        }
        settle(claim, made);
    }
}

void Planner::make_missing_until_busy(const std::vector<TransformKey>& keys) {
    for (const TransformKey& wanted : keys) {
        const TransformKey key = fft_backend::plan_key(wanted);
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

void Planner::settle(const Claim& claim, const fft_backend::Plan* plan) {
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

void run_transform(TransformKey key, const TransformBuffer& buffer) {
    fft_backend::execute(get_planner().plan(key), key, buffer.bins());
}

}  // namespace kesto
