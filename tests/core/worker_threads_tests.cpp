// ParallelChunks: every chunk once, workers within the count, failures rethrown; ParallelRanges
// covering every index once; HelperCall on a helper thread or in Wait; the thread count setting.
#include "core/worker_threads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/worker_threads_scope.h"

TEST(WorkerThreads, EveryChunkRunsOnceOnAWorkerWithinTheCount)
{
    // Each pass sets the thread count through WorkerThreadsScope and checks that WorkerThreads
    // reports it back before any chunks run.
    for (int threads : {1, 2, 8}) {
        const testsupport::WorkerThreadsScope scope(threads);
        EXPECT_EQ(WorkerThreads(), threads);
        for (int chunks : {0, 1, 5, 1000}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << chunks << " chunks");
            const int workers = WorkerCount(chunks);
            // The worker count is the thread count capped by the chunk count but never below 1: 8
            // threads and 5 chunks give 5 workers, and 0 chunks still give 1.
            EXPECT_EQ(workers, std::max(1, std::min(threads, chunks)));
            std::vector<std::atomic<int>> runs(static_cast<size_t>(chunks));
            std::mutex mutex;
            std::set<std::thread::id> seen;
            // Chunks in progress per worker index; a value already above 0 on entry means one
            // worker index was running two chunks at the same time.
            std::vector<int> busy(static_cast<size_t>(workers), 0);
            bool overlap = false, outside = false;
            ParallelChunks(chunks, workers, [&](int chunk, int worker) {
                // An index outside [0, workers) would index busy out of bounds, so it is only
                // flagged here.
                if (worker < 0 || worker >= workers) {
                    outside = true;
                    return;
                }
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    // The post-increment compares the count from before this chunk, so only a
                    // second, concurrent chunk on the same worker sets overlap.
                    overlap = overlap || busy[static_cast<size_t>(worker)]++ != 0;
                    seen.insert(std::this_thread::get_id());
                }
                // Counted outside the lock, so chunks on different workers can really run side by
                // side.
                ++runs[static_cast<size_t>(chunk)];
                const std::lock_guard<std::mutex> lock(mutex);
                --busy[static_cast<size_t>(worker)];
            });
            EXPECT_FALSE(outside);
            EXPECT_FALSE(overlap) << "a worker ran two chunks at once";
            // Distinct thread ids can be fewer than workers when one thread handles several worker
            // indices, but never more.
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
                                    // The throwing chunk decrements running itself, so running is
                                    // back at 0 only if every other chunk had finished before
                                    // ParallelChunks rethrew.
                                    ++running;
                                    ++ran;
                                    if (chunk == 3) {
                                        --running;
                                        throw std::runtime_error("chunk 3");
                                    }
                                    // The sleep keeps chunks slow enough that the failure is seen
                                    // before all 200 have started, which the check on ran relies
                                    // on.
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
    // Both 0 and kMostWorkerThreads + 1 are rejected, so the count stays at the scope's 3;
    // kMostWorkerThreads itself is accepted.
    SetWorkerThreads(0);
    SetWorkerThreads(kMostWorkerThreads + 1);
    EXPECT_EQ(WorkerThreads(), 3);
    SetWorkerThreads(kMostWorkerThreads);
    EXPECT_EQ(WorkerThreads(), kMostWorkerThreads);
}

TEST(WorkerThreads, RangesCoverEveryIndexOnceInStepsOfTheirSize)
{
    const testsupport::WorkerThreadsScope scope(4);
    // The counts around 256 make the last range full, short or single: 257 with step 256 gives [0,
    // 256) and [256, 257).
    for (const size_t count : {size_t{0}, size_t{1}, size_t{255}, size_t{256}, size_t{257}, size_t{1000}}) {
        for (const size_t step : {size_t{0}, size_t{1}, size_t{256}}) {
            SCOPED_TRACE(testing::Message() << count << " indices, step " << step);
            std::vector<std::atomic<int>> seen(count);
            std::atomic<bool> badRange{false};
            ParallelRanges(count, step, [&](size_t begin, size_t end) {
                // The check treats step 0 as ranges of size 1.
                const size_t size = std::max<size_t>(step, 1);
                // Each range must start on a multiple of the size, be non-empty and lie within
                // count, and only the last range may be shorter.
                if (begin % size != 0 || end <= begin || end > count || (end - begin != size && end != count))
                    badRange = true;
                // The i < count guard keeps a bad range from writing past seen.
                for (size_t i = begin; i < end && i < count; ++i)
                    ++seen[i];
            });
            EXPECT_FALSE(badRange);
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(seen[i], 1) << "index " << i;
        }
    }
}

// With one worker thread the call is made in Wait on the calling thread; with more it runs on
// a helper thread from the start, while the caller goes on. Either way Wait rethrows its
// failure, and a second Wait does not call it again.
TEST(WorkerThreads, HelperCallRunsBesideTheCallerOrInWait)
{
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const testsupport::WorkerThreadsScope scope(threads);
        std::mutex mutex;
        std::condition_variable changed;
        bool started = false;
        int calls = 0;
        std::thread::id ranOn;
        HelperCall call([&] {
            const std::lock_guard<std::mutex> lock(mutex);
            started = true;
            ++calls;
            ranOn = std::this_thread::get_id();
            changed.notify_all();
        });
        if (threads > 1) {
            std::unique_lock<std::mutex> lock(mutex);
            // Waiting for started before calling Wait shows the call began on its own,
            // independently of Wait.
            EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return started; }))
                << "the call did not start before Wait";
        }
        call.Wait();
        call.Wait();
        EXPECT_EQ(calls, 1);
        // The call's thread matches the caller's only with one worker thread, where Wait makes the
        // call itself.
        EXPECT_EQ(ranOn == std::this_thread::get_id(), threads == 1);

        HelperCall failing([] { throw std::runtime_error("helper failed"); });
        EXPECT_THROW(failing.Wait(), std::runtime_error);
        // The failure is thrown only once; a second Wait neither rethrows it nor makes the call
        // again.
        EXPECT_NO_THROW(failing.Wait());
    }
}
