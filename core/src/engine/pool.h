// The engine's thread pools: a fixed set of named worker threads that runs
// loops over indices (`par::Executor`) and whole jobs handed over by another
// thread, a process-wide default pool, and a cache of pools keyed by their
// thread count.
//
// Scheduling: a loop is one shared counter; every thread that joins the loop
// (the workers and the thread that submitted it) takes the next index until
// none is left, so an idle thread always takes whatever is still open. Which
// thread runs which index is left to chance; callers that need determinism
// make each index independent of the others. A worker that runs out of work
// polls for new jobs for about a millisecond before it sleeps, so that loops
// posted one after the other do not each pay for waking the workers.
//
// Memory: a worker idle for about a second hands its free memory back to the
// system (`mem::trim`), also the memory of its blocks freed meanwhile on other
// threads (outputs handed to Python and dropped there, see `HandOver`).
//
// fork(): the worker threads do not exist in a child process. A pool built
// before the fork never waits for them there: its loops run on the calling
// thread alone, and its destructor does not join. The default pool and the
// cache are dropped in the child (pthread_atfork) and built again on first use;
// the same handler counts the forks (`fork_generation`).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/parallel.h"

namespace kelvo::pool {

// The most threads one pool may have; larger requests share the pool of this size.
inline constexpr size_t kMaxThreads = 65535;

// Blocks made on a pool's workers and handed to another owner (the binding
// makes output buffers the memory of NumPy arrays) are freed when that owner
// drops them, usually on another thread; the allocator keeps their memory
// with the worker that made them until that worker collects. The new owner
// reports each block's return here, and the pool's idle workers trim again
// when one comes back. Shared with the owners, so it may outlive the pool.
struct HandOver {
    std::atomic<uint64_t> live{0};      // handed over, not yet back
    std::atomic<uint64_t> returned{0};  // back since the pool was built

    void handed_over() { live.fetch_add(1); }
    void came_back() {
        returned.fetch_add(1);
        live.fetch_sub(1);
    }
};

class ThreadPool final : public par::Executor {
public:
    // Starts `threads` workers one by one (0 counts as 1, more than kMaxThreads
    // as kMaxThreads), worker i named "{prefix}{i}" (the system truncates names
    // to 15 bytes). If a worker cannot be started, the ones already running are
    // stopped and joined and the error "cannot build thread pool: {reason}" is
    // returned as an input error whose `message` is that text.
    static Result<std::shared_ptr<ThreadPool>> create(size_t threads, const std::string& prefix = "kelvo-");

    ~ThreadPool() override;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    size_t size() const { return threads_.size(); }

    // body(i) once for every i in [0, n); the calling thread takes indices too.
    // Returns when all have finished. An exception thrown by a body is carried
    // back and rethrown here (the lowest index's); the other indices still run.
    void for_each(size_t n, const par::Body& body) override;

    // Runs `job` on one of this pool's workers, with this pool as the worker's
    // current executor, and waits for it; the calling thread takes no part. A
    // worker of this pool runs the job itself. An exception thrown by the job is
    // rethrown in the calling thread.
    void run_inside(const std::function<void()>& job);
    // The same, and while waiting the calling thread runs `tick` about every
    // `interval` (the first time one interval after the job was handed over).
    // `tick` runs on the calling thread alone, never after this returns.
    void run_inside(const std::function<void()>& job, const std::function<void()>& tick,
                    std::chrono::milliseconds interval);

    // Runs `fn` once on every worker of this pool and waits for all of them;
    // a worker busy with another job runs it when that job is done. The calling
    // thread must not be one of this pool's workers (it then runs `fn` itself,
    // alone). In a forked child, where the workers do not exist, does nothing.
    // `fn` must not throw.
    void on_each_worker(const std::function<void()>& fn);

    // True when the calling thread is one of this pool's workers.
    bool on_worker() const;

    // The counts of the blocks this pool's workers made that were handed over.
    const std::shared_ptr<HandOver>& hand_over() const { return hand_over_; }

private:
    struct Job;
    ThreadPool() = default;
    static void* worker_main(void* arg);
    void worker_loop(size_t index);
    void stop_and_join();
    bool forked_away() const;
    // Queues `n` indices of `body` that only workers take, wakes the workers
    // and waits (running `tick` if given) for the last index to finish.
    void post_to_workers(const par::Body& body, size_t n, const std::function<void()>* tick,
                         std::chrono::milliseconds interval);
    // Takes indices of `job` until none is left; returns after its last index.
    static void work_on(Job& job);

    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> queue_;
    bool stopping_ = false;
    // Counts the jobs posted (and the stop request): idle workers poll it
    // before they sleep on `wake_`. Changed with `mu_` held.
    std::atomic<uint64_t> posted_{0};
    std::vector<pthread_t> threads_;
    pid_t owner_pid_ = 0;
    std::shared_ptr<HandOver> hand_over_ = std::make_shared<HandOver>();
};

// The process-wide pool, one worker per processor the process may run on,
// workers named "kelvo-main-{i}"; built on first use.
Result<std::shared_ptr<ThreadPool>> default_pool();

// The shared pool of min(threads, kMaxThreads) workers named "kelvo-{i}", built
// on first request and kept for the life of the process; a failed build leaves
// the cache unchanged. `threads` must be at least 1.
Result<std::shared_ptr<ThreadPool>> cached(size_t threads);

// The cache key of a thread count: the number of workers actually built.
inline size_t cache_key(size_t threads) { return threads < kMaxThreads ? threads : kMaxThreads; }

// How many fork()s lie between the first call in this process's line and this
// process: the fork handler bumps it in every child. It counts from the first
// call on (which installs the handler), so a caller that compares two values
// takes its first one from here before the forks it wants to see.
uint64_t fork_generation();

// The number of processors this process may run on (at least 1).
size_t available_cpus();

#ifdef KELVO_TEST_SEAMS
namespace testing {
// When non-negative, starting worker number `fail_start_at` of the next pools
// fails with this errno value. Test builds only, for the failure path.
void set_start_failure(long fail_start_at, int err);
}  // namespace testing
#endif

}  // namespace kelvo::pool
