/*
 * Runs loops in parallel by handing out chunk numbers from a shared atomic counter to the calling
 * thread and to HelperThreads. HelperThreads starts each thread only after CountThreadStart allows
 * it under the test limit. A refused start just leaves fewer threads, which the remaining workers
 * make up for. Failures in calls are caught on their threads, kept once under a mutex, and
 * rethrown on the owner's thread after joining. HelperCall is a HelperThreads of zero or one
 * thread that falls back to the waiting thread.
 */
#include "core/worker_threads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::atomic<int> workerThreads{0};      // 0: the hardware's count
std::atomic<int> threadStartsLeft{-1};  // RefuseHelperThreadsAfter: below 0, no limit

// Takes one thread start from the limit RefuseHelperThreadsAfter set; throws what std::thread
// throws when the system refuses a thread once the limit is used up.
void CountThreadStart()
{
    // Returns at once when there is no limit (-1). A weak compare-exchange may fail spuriously; it
    // then reloads left and tries again, so concurrent starts each take exactly one unit.
    int left = threadStartsLeft;
    while (left >= 0) {
        if (left == 0)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread start refused");
        if (threadStartsLeft.compare_exchange_weak(left, left - 1))
            return;
    }
}

int HardwareThreads()
{
    // hardware_concurrency may return 0 when it cannot tell; the clamp then gives 1.
    const unsigned hardware = std::thread::hardware_concurrency();
    return std::clamp(static_cast<int>(hardware), 1, kMostWorkerThreads);
}

}  // namespace

void SetWorkerThreads(int threads)
{
    if (threads >= 1 && threads <= kMostWorkerThreads)
        workerThreads = threads;
}

int WorkerThreads()
{
    const int threads = workerThreads;
    return threads > 0 ? threads : HardwareThreads();
}

int WorkerCount(int chunks)
{
    return std::max(1, std::min(WorkerThreads(), chunks));
}

void ParallelChunks(int chunks, int workers, const std::function<void(int chunk, int worker)>& body)
{
    if (chunks <= 0)
        return;
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failureMutex;
    const auto work = [&](int worker) {
        // The atomic post-increment gives each chunk number to exactly one worker. Once failed is
        // set, no new chunks are taken, but chunks already running finish.
        for (int chunk = next++; chunk < chunks && !failed; chunk = next++) {
            try {
                body(chunk, worker);
            } catch (...) {
                // Several workers may fail at once; only the first exception is kept.
                const std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure)
                    failure = std::current_exception();
                failed = true;
            }
        }
    };
    // 10 chunks on 4 workers gives 3 helpers. A workers value of 0 or less, or a single chunk,
    // gives none.
    const int helpers = std::max(1, std::min(workers, chunks)) - 1;
    // Fewer helpers than asked: those that started and this thread share the chunks.
    HelperThreads threads(helpers, [&](int helper) { work(helper + 1); });
    work(0);
    // Joined before rethrowing, because the workers still refer to the locals captured by
    // reference.
    threads.Join();
    if (failure)
        std::rethrow_exception(failure);
}

void ParallelRanges(size_t count, size_t step, const std::function<void(size_t begin, size_t end)>& body)
{
    const size_t mostChunks = static_cast<size_t>(std::numeric_limits<int>::max());
    // Raises step so the chunk count fits an int. With count 5e9 and step 1, step becomes 5e9 /
    // 2147483647 + 1 = 3, giving 1666666667 chunks.
    step = std::max({step, size_t{1}, count / mostChunks + 1});
    const int chunks = static_cast<int>((count + step - 1) / step);
    ParallelChunks(chunks, WorkerCount(chunks), [&](int chunk, int) {
        const size_t begin = static_cast<size_t>(chunk) * step;
        // The last range is clipped: count 10 and step 4 give [0,4), [4,8) and [8,10).
        body(begin, std::min(count, begin + step));
    });
}

void RefuseHelperThreadsAfter(int starts)
{
    // Any negative value becomes -1, meaning no limit.
    threadStartsLeft = std::max(starts, -1);
}

HelperThreads::HelperThreads(int count, std::function<void(int helper)> call, std::function<void()> stop)
    : call_(std::move(call)), stop_(std::move(stop))
{
    if (count <= 0)
        return;
    try {
        threads_.reserve(static_cast<size_t>(count));
        for (int helper = 0; helper < count; ++helper) {
            CountThreadStart();
            // Each thread captures this, which is one reason the class cannot be copied.
            threads_.emplace_back([this, helper] {
                try {
                    call_(helper);
                } catch (...) {
                    const std::lock_guard<std::mutex> lock(failureMutex_);
                    if (!failure_)
                        failure_ = std::current_exception();
                }
            });
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked: Started() says how many.
    } catch (const std::bad_alloc&) {}
    // Threads that started before a refused start keep running and are counted here.
    started_ = static_cast<int>(threads_.size());
}

HelperThreads::~HelperThreads()
{
    StopAndJoin();
}

void HelperThreads::StopAndJoin() noexcept
{
    // Makes the destructor's call after an explicit Join do nothing.
    if (joined_)
        return;
    joined_ = true;
    // stop runs before joining so that calls waiting for more work can return; joining first could
    // wait forever.
    if (stop_)
        stop_();
    for (std::thread& t : threads_)
        t.join();
}

void HelperThreads::Join()
{
    StopAndJoin();
    // exchange clears the stored failure, so it is rethrown only once.
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
}

// A helper thread when there are worker threads to spare (none started: Wait makes the call).
HelperCall::HelperCall(std::function<void()> call)
    : call_(std::move(call)), thread_(WorkerThreads() > 1 ? 1 : 0, [this](int) { call_(); })
{}

HelperCall::~HelperCall() = default;  // thread_ joins a started call, dropping its failure

void HelperCall::Wait()
{
    if (done_)
        return;
    done_ = true;
    // With no thread started, the call runs here on the waiting thread.
    if (thread_.Started() > 0)
        thread_.Join();
    else
        call_();
}
