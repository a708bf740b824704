#pragma once
// Stopping long computations on request, and telling the user how far they got.
//
// A long computation polls stop_requested() between chunks of work; once it
// returns true the computation abandons its work and returns
// PldError::interrupted(). It may report its progress with report_progress().
// Neither call ever changes a result: a computation either finishes exactly as
// it would have, or ends with the Interrupted error.
//
// The host opens a CallScope around each call it makes into the library, with
// hooks: a poll hook that runs on the calling thread only (it may run the
// host's signal handlers) and a progress hook.
// Outside a scope nothing is ever requested and progress goes nowhere. The
// worker pool carries the scope of the call to the threads that work for it,
// so concurrent calls from several threads never see each other's requests.
//
// Poll only between chunks, never while holding a lock: the poll hook may run
// arbitrary host code, including another call into the library.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kesto {

// True once the running call was asked to stop. Cheap; callable from any thread.
bool stop_requested();

// Polls stop_requested() about once per `interval` units of work, for loops
// whose steps are too short to poll each: `if (poller.stopped(units)) return;`.
class StopPoller {
public:
    explicit StopPoller(std::uint64_t interval = std::uint64_t{1} << 20) noexcept : interval_(interval), left_(interval) {}

    // True once the call was asked to stop; counts `units` of work done since the last call.
    bool stopped(std::uint64_t units = 1) {
        if (units < left_) {
            left_ -= units;
            return false;
        }
        left_ = interval_;
        return stop_requested();
    }

private:
    std::uint64_t interval_;
    std::uint64_t left_;
};

// Reports that `done` of `total` units of the running call's work are finished.
// Thread-safe; units are the caller's own (chunks, convolutions, ...).
void report_progress(std::uint64_t done, std::uint64_t total);

// What the host does for a call.
struct InterruptHooks {
    // Run on the calling thread, at most once per poll_interval; true asks the call to stop.
    bool (*poll)() = nullptr;
    // Run from any thread, one at a time, at most once per progress_interval and only
    // once the call has run for progress_delay.
    void (*progress)(std::uint64_t done, std::uint64_t total, double seconds) = nullptr;
    // Run on the calling thread when a call that showed progress ends.
    void (*progress_done)() = nullptr;
};

inline constexpr std::chrono::milliseconds poll_interval{50};
inline constexpr std::chrono::milliseconds progress_interval{200};
inline constexpr std::chrono::milliseconds progress_delay{2000};

namespace detail {

// The state of one call, shared by the threads that work for it.
struct CallState {
    InterruptHooks hooks;
    std::thread::id caller;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point next_poll;  // touched by the caller only
    std::atomic<bool> stop{false};
    std::mutex progress_mutex;
    std::chrono::steady_clock::time_point next_progress;  // under progress_mutex
    bool progress_shown = false;                          // under progress_mutex
};

// The call the current thread works for, or nullptr.
CallState* current_call() noexcept;

// Makes the current thread work for `call` until the end of the scope (used by the pool).
class WorkFor {
public:
    explicit WorkFor(CallState* call) noexcept;
    ~WorkFor();
    WorkFor(const WorkFor&) = delete;
    WorkFor& operator=(const WorkFor&) = delete;

private:
    CallState* previous_;
};

}  // namespace detail

// One call of the host into the library, opened and closed on the calling
// thread. Scopes nest (a poll hook may call into the library again); each has
// its own stop request.
class CallScope {
public:
    explicit CallScope(const InterruptHooks& hooks) noexcept;
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    detail::CallState state_;
    detail::CallState* enclosing_;
};

}  // namespace kesto
