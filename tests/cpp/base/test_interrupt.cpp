/*
 * Tests how a CallScope lets long work poll the host for a stop. stop_requested runs the poll hook
 * only inside a scope, only on the thread that opened it, and at most once per poll_interval. A
 * stop the hook asks for is stored in the call state and stays set. Worker threads see it only
 * after joining that state through detail::WorkFor. Nested scopes keep separate requests, and
 * calls shorter than an interval emit no progress.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/error.hpp"
#include "base/interrupt.hpp"

namespace kesto {
namespace {

// Hooks whose behaviour the tests set; the library only sees plain functions.
std::atomic<int> polls{0};
std::atomic<bool> poll_answer{false};
// Records which thread last ran the poll hook, so a test can check that it was the calling thread.
std::atomic<std::thread::id> polled_from{};

bool counting_poll() {
    polled_from = std::this_thread::get_id();
    ++polls;
    return poll_answer.load();
}

// The fields are in the order poll, progress, end, as the progress test below fills them.
const InterruptHooks counting_hooks{counting_poll, nullptr, nullptr};

// The counters are global and shared across tests, so each test resets them first.
void reset_hooks(bool answer) {
    polls = 0;
    poll_answer = answer;
}

// Keeps polling until the poll interval has passed at least once.
bool poll_past_interval() {
    // Three intervals give the throttle room to run the hook at least once.
    const auto until = std::chrono::steady_clock::now() + 3 * poll_interval;
    bool stop = false;
    while (std::chrono::steady_clock::now() < until) stop = stop_requested();
    return stop;
}

TEST(Interrupt, NothingIsRequestedOutsideACall) {
    reset_hooks(true);
    EXPECT_FALSE(poll_past_interval());
    // Without a CallScope, stop_requested never consults the hook, even though the hook would
    // answer yes.
    EXPECT_EQ(polls.load(), 0);
    report_progress(1, 2);  // goes nowhere
}

TEST(Interrupt, TheHookIsRunOnTheCallingThreadAtMostOncePerInterval) {
    reset_hooks(false);
    const CallScope call(counting_hooks);
    EXPECT_FALSE(stop_requested());
    EXPECT_EQ(polls.load(), 0) << "a call shorter than the poll interval never runs the hook";
    EXPECT_FALSE(poll_past_interval());
    EXPECT_GE(polls.load(), 1);
    // At most one run per interval, over about three intervals, bounds the count at three.
    EXPECT_LE(polls.load(), 3);
    EXPECT_EQ(polled_from.load(), std::this_thread::get_id());
}

TEST(Interrupt, AStopAskedForByTheHookIsStickyAndSeenByWorkers) {
    reset_hooks(true);
    const CallScope call(counting_hooks);
    EXPECT_TRUE(poll_past_interval());
    const int polls_at_stop = polls.load();
    EXPECT_TRUE(stop_requested());
    // Later calls return the stored stop without asking the hook again.
    EXPECT_EQ(polls.load(), polls_at_stop) << "once stopped, the host is not asked again";

    detail::CallState* const state = detail::current_call();
    bool seen_by_worker = false;
    std::thread worker([&] {
        // Before WorkFor attaches this thread to the call's state, the thread sees no stop.
        EXPECT_FALSE(stop_requested()) << "a thread that does not work for the call sees nothing";
        const detail::WorkFor working(state);
        // WorkFor ties the thread to the caller's state, so it sees the stop that the calling
        // thread recorded.
        seen_by_worker = stop_requested();
    });
    worker.join();
    EXPECT_TRUE(seen_by_worker);
}

TEST(Interrupt, WorkersNeverRunTheHook) {
    reset_hooks(true);
    const CallScope call(counting_hooks);
    detail::CallState* const state = detail::current_call();
    bool stopped = true;
    std::thread worker([&] {
        const detail::WorkFor working(state);
        // Polling from a worker for three intervals neither runs the hook nor produces a stop.
        stopped = poll_past_interval();
    });
    worker.join();
    EXPECT_FALSE(stopped);
    EXPECT_EQ(polls.load(), 0);
}

TEST(Interrupt, NestedCallsHaveTheirOwnRequest) {
    reset_hooks(true);
    const CallScope outer(counting_hooks);
    {
        const CallScope inner(counting_hooks);
        // The inner scope records the stop. After it ends, the outer scope, whose hook now answers
        // false, reports none.
        EXPECT_TRUE(poll_past_interval());
    }
    reset_hooks(false);
    EXPECT_FALSE(poll_past_interval()) << "the inner call's stop does not leak into the outer one";
}

int progress_reports = 0;
void count_progress(std::uint64_t, std::uint64_t, double) { ++progress_reports; }
int progress_ends = 0;
void count_progress_end() { ++progress_ends; }

TEST(Interrupt, ShortCallsShowNoProgress) {
    progress_reports = 0;
    progress_ends = 0;
    {
        const CallScope call(InterruptHooks{nullptr, count_progress, count_progress_end});
        // These reports are expected to fit within one poll interval, so neither the progress hook
        // nor the end hook runs.
        for (int i = 0; i < 1000; ++i) report_progress(static_cast<std::uint64_t>(i), 1000);
    }
    EXPECT_EQ(progress_reports, 0);
    EXPECT_EQ(progress_ends, 0);
}

TEST(PldErrorKinds, InterruptedIsAValueErrorKindWithoutUserText) {
    const PldError error = PldError::interrupted();
    EXPECT_TRUE(error.is<PldError::Interrupted>());
    // Interrupted is classed as a value error, not a runtime error, and its message carries no
    // added text.
    EXPECT_FALSE(error.is_runtime_error());
    EXPECT_EQ(error.message(), "Interrupted");
}

}  // namespace
}  // namespace kesto
