// Worker threads for the program's data-parallel loops (the bake, visibility, the texture
// blend, the PNG and EXR encoders, the body fit, the exports), and single calls made on a
// helper thread beside the caller's own work (HelperCall).
//
// A loop is cut into chunks that the calling thread and up to WorkerThreads() - 1 helper
// threads take in turn. Callers arrange that each chunk writes only its own outputs and that
// its arithmetic does not depend on which thread runs it, so results are the same for any
// thread count. GUI-free.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <thread>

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
    std::exception_ptr failure_;
    bool done_ = false;
    std::thread thread_;  // last: it starts after the members it uses
};
