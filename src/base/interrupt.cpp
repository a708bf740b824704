#include "base/interrupt.hpp"

namespace kesto {

namespace detail {

namespace {

thread_local CallState* working_for = nullptr;

}  // namespace

CallState* current_call() noexcept { return working_for; }

WorkFor::WorkFor(CallState* call) noexcept : previous_(working_for) { working_for = call; }

WorkFor::~WorkFor() { working_for = previous_; }

}  // namespace detail

CallScope::CallScope(const InterruptHooks& hooks) noexcept : enclosing_(detail::working_for) {
    const auto now = std::chrono::steady_clock::now();
    state_.hooks = hooks;
    state_.caller = std::this_thread::get_id();
    state_.start = now;
    state_.next_poll = now + poll_interval;
    state_.next_progress = now + progress_delay;
    detail::working_for = &state_;
}

CallScope::~CallScope() {
    detail::working_for = enclosing_;
    // Every worker has finished with this call: the pool waits for its chunks.
    if (state_.progress_shown && state_.hooks.progress_done != nullptr) state_.hooks.progress_done();
}

bool stop_requested() {
    detail::CallState* call = detail::current_call();
    if (call == nullptr) return false;
    if (call->stop.load(std::memory_order_relaxed)) return true;
    // Only the calling thread may run the host's hook; the others see its answer.
    if (call->hooks.poll != nullptr && std::this_thread::get_id() == call->caller) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= call->next_poll) {
            call->next_poll = now + poll_interval;
            if (call->hooks.poll()) call->stop.store(true, std::memory_order_relaxed);
        }
    }
    return call->stop.load(std::memory_order_relaxed);
}

void report_progress(std::uint64_t done, std::uint64_t total) {
    detail::CallState* call = detail::current_call();
    if (call == nullptr || call->hooks.progress == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    // A thread that finds another one drawing skips its report: the next one will do.
    std::unique_lock lock(call->progress_mutex, std::try_to_lock);
    if (!lock.owns_lock() || now < call->next_progress) return;
    call->next_progress = now + progress_interval;
    call->progress_shown = true;
    call->hooks.progress(done, total, std::chrono::duration<double>(now - call->start).count());
}

}  // namespace kesto
