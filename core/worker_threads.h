// Worker threads for the program's data-parallel loops (the bake, visibility, the texture
// blend, the PNG and EXR encoders, the body fit, the exports), single calls made on a helper
// thread beside the caller's own work (HelperCall), and long-running calls on helper threads
// of their own (HelperThreads: Match All's preparing pool, the tracking flow, the video reader).
//
// A loop is cut into chunks that the calling thread and up to WorkerThreads() - 1 helper
// threads take in turn. Callers arrange that each chunk writes only its own outputs and that
// its arithmetic does not depend on which thread runs it, so results are the same for any
// thread count. GUI-free.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The most worker threads SetWorkerThreads accepts.
constexpr int kMostWorkerThreads = 256;

// The worker thread count of loops started from now on: 1 runs everything on the calling
// thread. A count outside 1 .. kMostWorkerThreads is a programmer mistake and is ignored.
void SetWorkerThreads(int threads);

// The current count: as set, else the machine's hardware threads (at least 1, at most
// kMostWorkerThreads).
int WorkerThreads();

// The number of workers for a loop of `chunks` chunks: min(WorkerThreads(), chunks), at least 1.
int WorkerCount(int chunks);

// Calls body(chunk, worker) once for every chunk in [0, chunks), on the calling thread (worker
// 0) and helper threads (workers 1 .. min(workers, chunks) - 1), and returns when all calls
// have returned; workers below 1 count as 1. Pass WorkerCount(chunks), and size per-worker
// scratch space by the same number: a worker runs one call at a time, so its scratch space
// needs no lock. Chunks are handed out in increasing order. When a helper thread cannot be
// started, the workers that did start do its share. The first exception a call throws is
// rethrown here after every worker has stopped; chunks not yet started are then skipped.
// chunks <= 0 does nothing.
void ParallelChunks(int chunks, int workers, const std::function<void(int chunk, int worker)>& body);

// ParallelChunks over the index range [0, count) cut into consecutive ranges of `step` indices
// (the last one shorter; longer ranges when count / step passes the int range): body(begin,
// end) once for every range, on WorkerCount(ranges) workers. step 0 counts as 1.
void ParallelRanges(size_t count, size_t step, const std::function<void(size_t begin, size_t end)>& body);

// Up to `count` long-running calls on helper threads beside the caller's own work: call(helper)
// for helper 0 .. Started() - 1, each on a thread of its own, started at construction. A thread
// that cannot be started (the system's limit, no memory) ends the starting: the calls that
// started go on, and Started() says how many, so that a caller finding none does the work on
// its own thread. count <= 0 starts none; the count is the caller's to bound (by
// WorkerThreads() - 1 for work that shares the worker threads).
//
// Join (or the destructor, on any other way out, an exception included) first calls `stop`,
// if given, on the owner's thread, then waits for every call to return: stop tells calls that
// would otherwise wait for more work to return (set their flag under their lock, then notify
// their condition variable); it must not throw. A call that throws ends there, the others go
// on; Join rethrows the first exception a call threw, the destructor drops it. Create, join and
// destroy it on one thread; declare it after everything its calls and stop use, so that it is
// destroyed (and joined) before them.
//
// The two shapes it is made for:
// - A pool preparing items ahead of the caller, which stores them in order (Match All): n
//   calls, each a loop: under the lock, wait until stop is set, no item is left, or fewer than
//   n items are ahead of the last one stored; return on the first two; else take the next item,
//   prepare it without the lock, put it in its slot and notify. stop sets the flag under the
//   lock and notifies all. The caller, for every item in order, waits for its slot (prepares it
//   itself when Started() is 0), stores it, counts it stored and notifies; then calls Join.
// - A reader one piece ahead of the caller (the tracking reader): 1 call, a loop: wait until
//   asked or stop is set; return on stop; read the piece without the lock; mark it read and
//   notify. Start asks for the next piece, Finish waits for it; when Started() is 0, Finish
//   reads it on the caller's thread instead. An owner whose destructor looks at what the call
//   wrote calls Join there first (members are destroyed only after the destructor's body).
class HelperThreads {
public:
    HelperThreads(int count, std::function<void(int helper)> call, std::function<void()> stop = nullptr);
    ~HelperThreads();
    HelperThreads(const HelperThreads&) = delete;
    HelperThreads& operator=(const HelperThreads&) = delete;

    // The calls started (0 .. count): call(helper) runs for helper < Started() only.
    int Started() const { return started_; }
    // Calls stop, waits for every call, and rethrows the first failure; later calls do nothing.
    void Join();

private:
    void StopAndJoin() noexcept;

    std::function<void(int helper)> call_;
    std::function<void()> stop_;
    std::mutex failureMutex_;
    std::exception_ptr failure_;
    bool joined_ = false;
    int started_ = 0;
    std::vector<std::thread> threads_;
};

// For tests: the system's refusal of a thread, on demand. From now on HelperThreads (and with
// it ParallelChunks and HelperCall) starts at most `starts` more threads in this process and
// finds every later start refused, as when the system refuses one; starts < 0 (as at program
// start) lifts the limit.
void RefuseHelperThreadsAfter(int starts);

// One call made on a helper thread while the calling thread does other work: started at
// construction when WorkerThreads() > 1 (a helper thread that cannot be started counts as
// none), else made by Wait on the waiting thread, so one worker thread runs everything on the
// calling thread. Wait returns when the call has returned and rethrows what it threw. The
// destructor waits for a started call (dropping its failure); a call not started and never
// waited for is not made. Create, wait for and destroy it on one thread.
class HelperCall {
public:
    explicit HelperCall(std::function<void()> call);
    ~HelperCall();
    HelperCall(const HelperCall&) = delete;
    HelperCall& operator=(const HelperCall&) = delete;

    void Wait();

private:
    std::function<void()> call_;
    bool done_ = false;
    HelperThreads thread_;  // last: it starts after the members it uses
};
