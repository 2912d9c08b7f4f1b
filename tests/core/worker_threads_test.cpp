// ParallelChunks: every chunk once, workers within the count, failures rethrown; ParallelRanges
// covering every index once; HelperCall on a helper thread or in Wait; HelperThreads: calls
// beside the caller, stopped and joined on every way out, the first failure passed on, fewer
// threads when the system refuses more (part-way, on demand; none, under its process limit);
// the thread count setting.
#include "core/worker_threads.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_as_user.h"
#include "tests/support/worker_threads_scope.h"

namespace {

// Long enough for any thread to get going on a loaded machine; a wait this long is a fault.
constexpr auto kPatience = std::chrono::seconds(30);

}  // namespace

TEST(WorkerThreads, EveryChunkRunsOnceOnAWorkerWithinTheCount)
{
    for (int threads : {1, 2, 8}) {
        const testsupport::WorkerThreadsScope scope(threads);
        EXPECT_EQ(WorkerThreads(), threads);
        for (int chunks : {0, 1, 5, 1000}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << chunks << " chunks");
            const int workers = WorkerCount(chunks);
            EXPECT_EQ(workers, std::max(1, std::min(threads, chunks)));
            std::vector<std::atomic<int>> runs(static_cast<size_t>(chunks));
            std::mutex mutex;
            std::set<std::thread::id> seen;
            std::vector<int> busy(static_cast<size_t>(workers), 0);
            bool overlap = false, outside = false;
            ParallelChunks(chunks, workers, [&](int chunk, int worker) {
                if (worker < 0 || worker >= workers) {
                    outside = true;
                    return;
                }
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    overlap = overlap || busy[static_cast<size_t>(worker)]++ != 0;
                    seen.insert(std::this_thread::get_id());
                }
                ++runs[static_cast<size_t>(chunk)];
                const std::lock_guard<std::mutex> lock(mutex);
                --busy[static_cast<size_t>(worker)];
            });
            EXPECT_FALSE(outside);
            EXPECT_FALSE(overlap) << "a worker ran two chunks at once";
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
                                        --running;
                                        throw std::runtime_error("chunk 3");
                                    }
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
    SetWorkerThreads(0);
    SetWorkerThreads(kMostWorkerThreads + 1);
    EXPECT_EQ(WorkerThreads(), 3);
    SetWorkerThreads(kMostWorkerThreads);
    EXPECT_EQ(WorkerThreads(), kMostWorkerThreads);
}

TEST(WorkerThreads, RangesCoverEveryIndexOnceInStepsOfTheirSize)
{
    const testsupport::WorkerThreadsScope scope(4);
    for (const size_t count : {size_t{0}, size_t{1}, size_t{255}, size_t{256}, size_t{257}, size_t{1000}}) {
        for (const size_t step : {size_t{0}, size_t{1}, size_t{256}}) {
            SCOPED_TRACE(testing::Message() << count << " indices, step " << step);
            std::vector<std::atomic<int>> seen(count);
            std::atomic<bool> badRange{false};
            ParallelRanges(count, step, [&](size_t begin, size_t end) {
                const size_t size = std::max<size_t>(step, 1);
                if (begin % size != 0 || end <= begin || end > count || (end - begin != size && end != count))
                    badRange = true;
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
            EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return started; }))
                << "the call did not start before Wait";
        }
        call.Wait();
        call.Wait();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(ranOn == std::this_thread::get_id(), threads == 1);

        HelperCall failing([] { throw std::runtime_error("helper failed"); });
        EXPECT_THROW(failing.Wait(), std::runtime_error);
        EXPECT_NO_THROW(failing.Wait());
    }
}

// The calls run at the same time, each on a thread of its own with its own helper number,
// beside the caller: they are released by the caller only after the constructor returned, and
// none returns before all are running.
TEST(HelperThreads, EveryCallRunsOnItsOwnThreadBesideTheCaller)
{
    for (const int count : {-1, 0, 1, 3, 8}) {
        SCOPED_TRACE(testing::Message() << count << " calls");
        const int expected = std::max(count, 0);
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        int running = 0;
        bool timedOut = false;
        std::vector<int> runs(static_cast<size_t>(expected), 0);
        std::set<std::thread::id> threads;
        bool outside = false;
        {
            HelperThreads helpers(count, [&](int helper) {
                std::unique_lock<std::mutex> lock(mutex);
                if (helper < 0 || helper >= expected) {
                    outside = true;
                    return;
                }
                ++runs[static_cast<size_t>(helper)];
                threads.insert(std::this_thread::get_id());
                ++running;
                changed.notify_all();
                if (!changed.wait_for(lock, kPatience, [&] { return released && running == expected; }))
                    timedOut = true;
            });
            EXPECT_EQ(helpers.Started(), expected);
            {
                const std::lock_guard<std::mutex> lock(mutex);
                released = true;
            }
            changed.notify_all();
            helpers.Join();
        }
        EXPECT_FALSE(outside);
        EXPECT_FALSE(timedOut) << "the calls did not all run at once";
        for (int h = 0; h < expected; ++h)
            EXPECT_EQ(runs[static_cast<size_t>(h)], 1) << "helper " << h;
        EXPECT_EQ(threads.size(), static_cast<size_t>(expected));
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u) << "a call ran on the caller's thread";
    }
}

// Calls that wait for more work until told to stop: stop is called once, on the owner's
// thread, while they still wait, and they have all returned when the owner goes on - after
// Join, after the end of the scope, and after an exception left the scope.
TEST(HelperThreads, StopEndsWaitingCallsOnEveryWayOut)
{
    enum class Leave { Join, EndOfScope, Exception };
    for (const Leave leave : {Leave::Join, Leave::EndOfScope, Leave::Exception}) {
        SCOPED_TRACE(testing::Message() << "way out " << static_cast<int>(leave));
        constexpr int kCalls = 4;
        std::mutex mutex;
        std::condition_variable changed;
        bool quit = false;
        int waiting = 0, returned = 0, stops = 0, waitingAtStop = -1;
        bool timedOut = false;
        std::thread::id stoppedOn;
        try {
            HelperThreads helpers(
                kCalls,
                [&](int) {
                    std::unique_lock<std::mutex> lock(mutex);
                    ++waiting;
                    changed.notify_all();
                    if (!changed.wait_for(lock, kPatience, [&] { return quit; }))
                        timedOut = true;
                    --waiting;
                    ++returned;
                },
                [&] {
                    {
                        const std::lock_guard<std::mutex> lock(mutex);
                        ++stops;
                        waitingAtStop = waiting;
                        stoppedOn = std::this_thread::get_id();
                        quit = true;
                    }
                    changed.notify_all();
                });
            ASSERT_EQ(helpers.Started(), kCalls);
            {
                std::unique_lock<std::mutex> lock(mutex);
                ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return waiting == kCalls; }));
            }
            if (leave == Leave::Join) {
                helpers.Join();
                const std::lock_guard<std::mutex> lock(mutex);
                EXPECT_EQ(returned, kCalls) << "Join returned before the calls";
            }
            if (leave == Leave::Exception)
                throw std::runtime_error("the owner failed");
        } catch (const std::runtime_error&) {
            EXPECT_EQ(leave, Leave::Exception);
        }
        const std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(returned, kCalls) << "a call was still running after the owner left";
        EXPECT_EQ(stops, 1);
        EXPECT_EQ(waitingAtStop, kCalls) << "stop came after the calls had returned";
        EXPECT_EQ(stoppedOn, std::this_thread::get_id());
        EXPECT_FALSE(timedOut) << "a call was never told to stop";
    }
}

// Tells, at the end of the thread that made it, that the thread has ended: by then the call
// it ran has returned and HelperThreads has taken what it threw.
struct ThreadEnd {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;

    struct Notice {
        ThreadEnd* end = nullptr;
        ~Notice()
        {
            if (end == nullptr)
                return;
            {
                const std::lock_guard<std::mutex> lock(end->mutex);
                end->ended = true;
            }
            end->changed.notify_all();
        }
    };
    // Called on the thread whose end is to be told.
    void NoticeAtThisThreadsEnd()
    {
        thread_local Notice notice;
        notice.end = this;
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, kPatience, [&] { return ended; });
    }
};

// The first exception a call throws reaches Join once every call has returned; a later one is
// dropped, the calls that did not throw finish, and an owner that never joins drops them all.
TEST(HelperThreads, FirstFailureReachesJoinAfterEveryCallReturned)
{
    ThreadEnd firstEnded;
    std::atomic<int> finished{0};
    HelperThreads helpers(4, [&](int helper) {
        if (helper == 2) {
            firstEnded.NoticeAtThisThreadsEnd();
            throw std::runtime_error("first");
        }
        if (helper == 1) {
            // Only once the first failure is taken (its thread has ended), however long the
            // machine takes to throw it.
            firstEnded.Wait();
            ++finished;
            throw std::logic_error("second");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ++finished;
    });
    ASSERT_EQ(helpers.Started(), 4);
    try {
        helpers.Join();
        ADD_FAILURE() << "Join did not rethrow";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
        EXPECT_EQ(finished, 3) << "Join rethrew before every call had returned";
    } catch (const std::exception& e) {
        ADD_FAILURE() << "Join rethrew " << e.what() << ", not the first failure";
    }
    EXPECT_NO_THROW(helpers.Join());

    // Never joined: the destructor joins and drops the failure.
    EXPECT_NO_THROW({ HelperThreads failing(2, [](int) { throw std::runtime_error("dropped"); }); });
}

// Refuses thread starts past `starts` for one scope (RefuseHelperThreadsAfter), then lifts the
// limit.
class RefusedThreadStarts {
public:
    explicit RefusedThreadStarts(int starts) { RefuseHelperThreadsAfter(starts); }
    ~RefusedThreadStarts() { RefuseHelperThreadsAfter(-1); }
    RefusedThreadStarts(const RefusedThreadStarts&) = delete;
    RefusedThreadStarts& operator=(const RefusedThreadStarts&) = delete;
};

// When the system refuses a thread part-way (here the Nth start, refused on demand), the calls
// that started go on and say how many they are, the others never run, and stop is called once;
// ParallelChunks runs every chunk once on the threads it has, and HelperCall makes its call in
// Wait on the caller's thread when its thread is refused.
TEST(HelperThreads, FewerThreadsWhenTheSystemRefusesMore)
{
    struct Case {
        int count;
        int allowed;  // thread starts before the first refused one
        int started;
    };
    for (const Case c : {Case{8, 3, 3}, Case{8, 0, 0}, Case{8, 1, 1}, Case{8, 7, 7}, Case{8, 8, 8}, Case{3, 5, 3}}) {
        SCOPED_TRACE(testing::Message() << c.count << " calls, " << c.allowed << " starts allowed");
        const RefusedThreadStarts refused(c.allowed);
        std::mutex mutex;
        std::vector<int> runs(static_cast<size_t>(c.count), 0);
        std::set<std::thread::id> threads;
        int stops = 0;
        int started = -1;
        {
            HelperThreads helpers(
                c.count,
                [&](int helper) {
                    const std::lock_guard<std::mutex> lock(mutex);
                    ++runs.at(static_cast<size_t>(helper));
                    threads.insert(std::this_thread::get_id());
                },
                [&] { ++stops; });
            started = helpers.Started();
            helpers.Join();
        }
        EXPECT_EQ(started, c.started);
        for (int h = 0; h < c.count; ++h)
            EXPECT_EQ(runs[static_cast<size_t>(h)], h < c.started ? 1 : 0) << "helper " << h;
        EXPECT_EQ(threads.size(), static_cast<size_t>(c.started));
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u) << "a call ran on the caller's thread";
        EXPECT_EQ(stops, 1);
    }

    // Seven helpers asked, two started: the caller and those two share the chunks.
    {
        const RefusedThreadStarts refused(2);
        std::vector<std::atomic<int>> chunkRuns(100);
        std::mutex mutex;
        std::set<std::thread::id> threads;
        std::set<int> workers;
        ParallelChunks(100, 8, [&](int chunk, int worker) {
            ++chunkRuns[static_cast<size_t>(chunk)];
            const std::lock_guard<std::mutex> lock(mutex);
            threads.insert(std::this_thread::get_id());
            workers.insert(worker);
        });
        for (size_t chunk = 0; chunk < chunkRuns.size(); ++chunk)
            EXPECT_EQ(chunkRuns[chunk], 1) << "chunk " << chunk;
        EXPECT_LE(threads.size(), 3u);
        EXPECT_TRUE(workers.empty() || *workers.rbegin() <= 2) << "a chunk ran as worker " << *workers.rbegin();
    }
    {
        const testsupport::WorkerThreadsScope scope(4);
        const RefusedThreadStarts refused(0);
        std::thread::id ranOn;
        HelperCall call([&] { ranOn = std::this_thread::get_id(); });
        call.Wait();
        EXPECT_EQ(ranOn, std::this_thread::get_id()) << "HelperCall's call not made in Wait";
    }
    // The limit lifted, threads start again.
    HelperThreads helpers(2, [](int) {});
    EXPECT_EQ(helpers.Started(), 2);
}

// Under the system's own limit of processes for one user (as a user it applies to), a process
// that is already at it gets no thread at all: no call runs, stop is still called once,
// HelperCall makes its call in Wait on the caller's thread, and ParallelChunks runs every chunk
// on the caller's thread.
TEST(HelperThreads, NoThreadsUnderTheSystemsProcessLimit)
{
    const std::string faults = testsupport::RunAsOrdinaryUser([](const std::string&, testsupport::Faults& f) {
        const testsupport::WorkerThreadsScope scope(8);
        // This process counts as one: a limit of 1 allows no thread. (Higher limits count the
        // user's other processes too, and the kernel's count is not exact there.)
        struct rlimit processes {};
        processes.rlim_cur = processes.rlim_max = 1;
        if (::setrlimit(RLIMIT_NPROC, &processes) != 0) {
            f.Add("setrlimit failed");
            return;
        }
        std::mutex mutex;
        std::vector<int> runs(8, 0);
        int stops = 0;
        int started = -1;
        {
            HelperThreads helpers(
                8,
                [&](int helper) {
                    const std::lock_guard<std::mutex> lock(mutex);
                    ++runs.at(static_cast<size_t>(helper));
                },
                [&] { ++stops; });
            started = helpers.Started();
            helpers.Join();
        }
        f.Expect(started == 0, std::to_string(started) + " threads started");
        for (int h = 0; h < 8; ++h) {
            f.Expect(runs[static_cast<size_t>(h)] == 0,
                     "helper " + std::to_string(h) + " ran " + std::to_string(runs[static_cast<size_t>(h)]) + " times");
        }
        f.Expect(stops == 1, "stop called " + std::to_string(stops) + " times");

        std::thread::id ranOn;
        HelperCall call([&] { ranOn = std::this_thread::get_id(); });
        call.Wait();
        f.Expect(ranOn == std::this_thread::get_id(), "HelperCall's call not made in Wait");

        std::vector<std::atomic<int>> chunkRuns(100);
        std::set<std::thread::id> threads;
        ParallelChunks(100, 8, [&](int chunk, int) {
            ++chunkRuns[static_cast<size_t>(chunk)];
            const std::lock_guard<std::mutex> lock(mutex);
            threads.insert(std::this_thread::get_id());
        });
        for (size_t c = 0; c < chunkRuns.size(); ++c)
            f.Expect(chunkRuns[c] == 1,
                     "chunk " + std::to_string(c) + " ran " + std::to_string(chunkRuns[c].load()) + " times");
        f.Expect(threads.size() == 1 && threads.count(std::this_thread::get_id()) == 1,
                 "chunks ran on " + std::to_string(threads.size()) + " threads, not the caller's alone");
    });
    EXPECT_EQ(faults, "");
}
