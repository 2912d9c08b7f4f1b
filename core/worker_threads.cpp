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

std::atomic<int> workerThreads{0};  // 0: the hardware's count

int HardwareThreads()
{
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
        for (int chunk = next++; chunk < chunks && !failed; chunk = next++) {
            try {
                body(chunk, worker);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure)
                    failure = std::current_exception();
                failed = true;
            }
        }
    };
    const int helpers = std::max(1, std::min(workers, chunks)) - 1;
    std::vector<std::thread> threads;
    try {
        threads.reserve(static_cast<size_t>(std::max(helpers, 0)));
        for (int worker = 1; worker <= helpers; ++worker)
            threads.emplace_back(work, worker);
    } catch (const std::system_error&) {
        // Fewer helpers than asked: those that started and this thread share the chunks.
    } catch (const std::bad_alloc&) {
    }
    work(0);
    for (std::thread& t : threads)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

void ParallelRanges(size_t count, size_t step, const std::function<void(size_t begin, size_t end)>& body)
{
    const size_t mostChunks = static_cast<size_t>(std::numeric_limits<int>::max());
    step = std::max({step, size_t{1}, count / mostChunks + 1});
    const int chunks = static_cast<int>((count + step - 1) / step);
    ParallelChunks(chunks, WorkerCount(chunks), [&](int chunk, int) {
        const size_t begin = static_cast<size_t>(chunk) * step;
        body(begin, std::min(count, begin + step));
    });
}

HelperCall::HelperCall(std::function<void()> call) : call_(std::move(call))
{
    if (WorkerThreads() <= 1)
        return;
    try {
        thread_ = std::thread([this] {
            try {
                call_();
            } catch (...) {
                failure_ = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        // No helper thread: Wait makes the call.
    } catch (const std::bad_alloc&) {
    }
}

HelperCall::~HelperCall()
{
    if (thread_.joinable())
        thread_.join();
}

void HelperCall::Wait()
{
    if (done_)
        return;
    done_ = true;
    if (thread_.joinable()) {
        thread_.join();
        if (failure_)
            std::rethrow_exception(std::exchange(failure_, nullptr));
        return;
    }
    call_();
}
