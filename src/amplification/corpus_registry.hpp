#pragma once
// A process-wide registry of immutable sample corpora under integer handles.
// Handles come from an atomic counter that starts at 1 and are never reused;
// the mutex is held only for one map operation, never while a corpus is built
// or read, and a corpus lives on while any computation still holds it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/error.hpp"

namespace kesto {

template <class Corpus>
class CorpusRegistry {
public:
    // Takes the next handle (only now, so a failed preparation consumes none).
    std::uint64_t insert(std::shared_ptr<const Corpus> corpus) {
        const std::uint64_t handle = next_handle_.fetch_add(1, std::memory_order_relaxed);
        const std::lock_guard lock(mutex_);
        corpora_.emplace(handle, std::move(corpus));
        return handle;
    }

    // Forgets the handle; an unknown handle (0 among them: it is never issued) is ignored.
    void remove(std::uint64_t handle) {
        std::shared_ptr<const Corpus> released;
        {
            const std::lock_guard lock(mutex_);
            const auto entry = corpora_.find(handle);
            if (entry == corpora_.end()) return;
            released = std::move(entry->second);
            corpora_.erase(entry);
        }
        // `released` frees the corpus here, outside the lock, unless a computation still holds it.
    }

    // A new reference to the corpus under `handle`, or InvalidParameter
    // "unknown transcript handle {}" for one never issued (0 among them) or dropped.
    Result<std::shared_ptr<const Corpus>> lookup(std::uint64_t handle) const {
        std::shared_ptr<const Corpus> corpus;
        {
            const std::lock_guard lock(mutex_);
            const auto entry = corpora_.find(handle);
            if (entry != corpora_.end()) corpus = entry->second;
        }
        if (!corpus) return fail(PldError::invalid_parameter("unknown transcript handle " + std::to_string(handle)));
        return corpus;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::uint64_t, std::shared_ptr<const Corpus>> corpora_;
    std::atomic<std::uint64_t> next_handle_{1};
};

// The one registry of each corpus type, for the whole process.
template <class Corpus>
CorpusRegistry<Corpus>& corpus_registry() {
    static CorpusRegistry<Corpus> corpora;
    return corpora;
}

}  // namespace kesto
