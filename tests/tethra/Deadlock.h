// Runs a call that must not hang on a thread of its own. A call that does
// not return in time is a deadlock, which a test cannot undo: the program
// says so and ends at once with a failure, instead of waiting for the test
// runner's time-out.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace tethratest {

inline void mustFinishWithin(int timeoutMs, const char* what, const std::function<void()>& call)
{
    std::packaged_task<void()> task(call);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: %s did not return within %d ms (deadlock)\n", what, timeoutMs);
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    runner.join();
    done.get();
}

} // namespace tethratest
