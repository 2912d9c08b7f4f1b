// Sets the worker thread count for one scope and puts the previous count back.
#pragma once

#include "core/worker_threads.h"

namespace testsupport {

class WorkerThreadsScope {
public:
    explicit WorkerThreadsScope(int threads) : previous_(WorkerThreads()) { SetWorkerThreads(threads); }
    ~WorkerThreadsScope() { SetWorkerThreads(previous_); }
    WorkerThreadsScope(const WorkerThreadsScope&) = delete;
    WorkerThreadsScope& operator=(const WorkerThreadsScope&) = delete;

private:
    int previous_;
};

}  // namespace testsupport
