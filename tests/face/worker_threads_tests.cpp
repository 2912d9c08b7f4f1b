// ParallelChunks: every chunk once, workers within the count, failures rethrown; the thread
// count setting.
#include "face/worker_threads.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/worker_threads_scope.h"

TEST(WorkerThreads, EveryChunkRunsOnceOnAWorkerWithinTheCount)
{
    for (int threads : {1, 2, 8}) {
        const testsupport::WorkerThreadsScope scope(threads);
        EXPECT_EQ(WorkerThreads(), threads);
        for (int chunks : {0, 1, 5, 1000}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << chunks << " chunks");
            const int workers = WorkerCount(chunks);
            // The expected count is the setting clamped to the chunk count but at least one: 8
            // threads and 5 chunks give 5 workers, and 0 chunks give 1.
            EXPECT_EQ(workers, std::max(1, std::min(threads, chunks)));
            // Counts are atomic because different workers may run chunks at the same time.
            std::vector<std::atomic<int>> runs(static_cast<size_t>(chunks));
            std::mutex mutex;
            std::set<std::thread::id> seen;
            std::vector<int> busy(static_cast<size_t>(workers), 0);
            bool overlap = false, outside = false;
            ParallelChunks(chunks, workers, [&](int chunk, int worker) {
                // An out-of-range worker index is only recorded, so that it cannot index busy out
                // of bounds.
                if (worker < 0 || worker >= workers) {
                    outside = true;
                    return;
                }
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    // Each worker's busy slot must be zero on entry; a non-zero slot means the
                    // same worker index is already inside another chunk.
                    overlap = overlap || busy[static_cast<size_t>(worker)]++ != 0;
                    seen.insert(std::this_thread::get_id());
                }
                // Incremented outside the lock, since the atomic alone keeps concurrent runs of
                // different chunks counted.
                ++runs[static_cast<size_t>(chunk)];
                const std::lock_guard<std::mutex> lock(mutex);
                --busy[static_cast<size_t>(worker)];
            });
            EXPECT_FALSE(outside);
            EXPECT_FALSE(overlap) << "a worker ran two chunks at once";
            // Distinct thread ids can be fewer than workers, for example if one thread runs
            // several worker indices, but never more.
            EXPECT_LE(seen.size(), static_cast<size_t>(workers));
            for (int c = 0; c < chunks; ++c)
                EXPECT_EQ(runs[static_cast<size_t>(c)], 1) << "chunk " << c;
        }
    }
}

TEST(WorkerThreads, FirstFailureIsRethrownAfterAllWorkersStopped)
{
    const testsupport::WorkerThreadsScope scope(4);
    std::atomic<int> running{0}, ran{0};
    EXPECT_THROW(ParallelChunks(200, WorkerCount(200),
                                [&](int chunk, int) {
                                    ++running;
                                    ++ran;
                                    if (chunk == 3) {
                                        // Decremented before throwing, so that running returns to
                                        // zero once every chunk has left the callback.
                                        --running;
                                        throw std::runtime_error("chunk 3");
                                    }
                                    // The sleep keeps the other workers busy when chunk 3 fails,
                                    // so the rethrow has to wait for them.
                                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                    --running;
                                }),
                 std::runtime_error);
    EXPECT_EQ(running, 0) << "a worker was still running when the failure was rethrown";
    // Chunks taken before the failure was seen finish; the rest are skipped.
    EXPECT_LT(ran, 200);
}

TEST(WorkerThreads, CountsOutsideTheRangeAreIgnored)
{
    const testsupport::WorkerThreadsScope scope(3);
    // Zero and one past kMostWorkerThreads are both refused, so the setting stays at the scope's
    // 3.
    SetWorkerThreads(0);
    SetWorkerThreads(kMostWorkerThreads + 1);
    EXPECT_EQ(WorkerThreads(), 3);
    // The upper bound itself is accepted.
    SetWorkerThreads(kMostWorkerThreads);
    EXPECT_EQ(WorkerThreads(), kMostWorkerThreads);
}
