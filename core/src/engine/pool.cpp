#include "engine/pool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "sample/buffer.h"

namespace kelvo::pool {

namespace {
// The pool whose worker the current thread is (nullptr elsewhere).
thread_local const ThreadPool* tl_worker_of = nullptr;
// The handed-over job (a ThreadPool::Job) the current worker runs, if any.
thread_local void* tl_handover = nullptr;

constexpr size_t kWorkerStack = size_t{8} << 20;

// Waking a sleeping thread takes tens of microseconds (on a virtual machine
// the idle processor goes back to the host first), while a batch of images
// lasts a few milliseconds: two or three wake-ups in a row at its start and end
// cost several percent. So a worker that runs out of work, and a thread that
// waits for the last items of a loop, first polls for this long and only then
// sleeps; the next loop, posted soon after, finds the workers awake.
constexpr std::chrono::microseconds kPollBeforeSleep{1000};

// The allocator keeps the memory a thread frees for that thread's next
// allocations, and a block freed on another thread (an output array dropped
// in Python) waits for its allocating thread to take it back. A worker that
// sits idle for this long hands back what it holds (`mem::trim`), so that a
// process between batches does not keep the last batch's memory.
constexpr std::chrono::milliseconds kIdleBeforeTrim{1000};

// When an idle worker should wake up to trim. It owes a trim once it has run
// work, and again whenever a block its pool handed over comes back (it may be
// one of its own). It waits with a timeout while it owes one or while its
// pool's handed-over blocks are alive (any may come back at any time), and one
// round after each trim (the outputs of its last work may be handed over only
// after that); otherwise it sleeps until work comes. Blocks of other pools
// never wake it: a trim also empties the allocator's shared caches, which a
// busy pool next door would have to fill again.
class IdleTrim {
public:
    explicit IdleTrim(const HandOver& hand_over) : hand_over_(hand_over) {}
    void worked() { owed_ = true; }
    bool waits_with_timeout() const {
        return owed_ || just_trimmed_ || hand_over_.live.load() > 0 || hand_over_.returned.load() != returned_seen_;
    }
    // After a timeout without work.
    void timed_out() {
        const uint64_t returned = hand_over_.returned.load();
        just_trimmed_ = owed_ || returned != returned_seen_;
        if (!just_trimmed_) return;
        owed_ = false;
        returned_seen_ = returned;
        mem::trim();
    }

private:
    const HandOver& hand_over_;
    bool owed_ = false;
    bool just_trimmed_ = false;
    uint64_t returned_seen_ = 0;
};

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Polls `ready` for up to `limit`; returns its last value. The poller yields
// its processor now and then: the thread it waits for may be queued behind it.
template <class Ready>
bool poll_for(const Ready& ready, std::chrono::microseconds limit) {
    if (limit.count() <= 0) return ready();
    const auto until = std::chrono::steady_clock::now() + limit;
    for (unsigned k = 1;; ++k) {
        if (ready()) return true;
        cpu_relax();
        if (k % 64 == 0) {
            if (std::chrono::steady_clock::now() >= until) return ready();
            sched_yield();
        }
    }
}

// Takes `lk`'s mutex, trying for a short while before blocking: the pool's
// mutex is held only for a few instructions, but a thread that blocks on it
// sleeps, and waking it costs as much as waking an idle worker.
void lock_soon(std::unique_lock<std::mutex>& lk) {
    for (int k = 0; k < 256; ++k) {
        if (lk.try_lock()) return;
        cpu_relax();
    }
    lk.lock();
}

#ifdef KELVO_TEST_SEAMS
std::atomic<long> g_fail_start_at{-1};
std::atomic<int> g_fail_errno{0};
#endif

struct StartArg {
    ThreadPool* pool;
    size_t index;
};
}  // namespace

#ifdef KELVO_TEST_SEAMS
namespace testing {
void set_start_failure(long fail_start_at, int err) {
    g_fail_errno.store(err);
    g_fail_start_at.store(fail_start_at);
}
}  // namespace testing
#endif

// One loop (or one handed-over job, n == 1) shared by the threads that work on
// it. Indices are taken from `next`; the thread that finishes the last one
// wakes the submitter.
struct ThreadPool::Job {
    const par::Body* body = nullptr;
    size_t n = 0;
    bool workers_only = false;  // a handed-over job: only a worker may take it
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::mutex mu;
    std::condition_variable finished_cv;
    bool finished = false;
    bool nudged = false;       // the end looks near: the waiter polls for it
    std::exception_ptr error;  // of the lowest failing index
    size_t error_index = 0;

    bool all_done() const { return done.load(std::memory_order_acquire) >= n; }

    // Polls for up to `poll`, then sleeps until the job is finished; when
    // nudged meanwhile, polls again. With a `tick`, wakes every `interval`
    // while sleeping to run it (without the job's mutex held).
    void wait(std::chrono::microseconds poll, const std::function<void()>* tick = nullptr,
              std::chrono::milliseconds interval = {}) {
        if (poll_for([&] { return all_done(); }, poll)) return;
        auto next_tick = std::chrono::steady_clock::now() + interval;
        std::unique_lock lk(mu);
        for (;;) {
            const auto woken = [&] { return finished || nudged; };
            if (!tick) {
                finished_cv.wait(lk, woken);
            } else if (!finished_cv.wait_until(lk, next_tick, woken)) {
                lk.unlock();
                (*tick)();
                next_tick = std::chrono::steady_clock::now() + interval;
                lk.lock();
                continue;
            }
            if (finished) return;
            nudged = false;
            lk.unlock();
            if (poll_for([&] { return all_done(); }, kPollBeforeSleep)) return;
            lk.lock();
        }
    }
    // Wakes the waiter to poll: the job is about to finish.
    void nudge() {
        {
            std::lock_guard lk(mu);
            nudged = true;
        }
        finished_cv.notify_all();
    }
    // Takes the error out, so that the waiting thread alone owns it (a worker
    // may drop the last share of the job later).
    void rethrow() {
        std::exception_ptr e;
        {
            std::lock_guard lk(mu);
            e = std::move(error);
        }
        if (e) std::rethrow_exception(e);
    }
};

void ThreadPool::work_on(Job& job) {
    for (;;) {
        const size_t i = job.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= job.n) return;
        try {
            (*job.body)(i);
        } catch (...) {
            std::lock_guard lk(job.mu);
            if (!job.error || i < job.error_index) {
                job.error = std::current_exception();
                job.error_index = i;
            }
        }
        if (job.done.fetch_add(1, std::memory_order_acq_rel) + 1 == job.n) {
            std::lock_guard lk(job.mu);
            job.finished = true;
            job.finished_cv.notify_all();
        }
    }
}

Result<std::shared_ptr<ThreadPool>> ThreadPool::create(size_t threads, const std::string& prefix) {
    threads = std::clamp<size_t>(threads, 1, kMaxThreads);
    std::shared_ptr<ThreadPool> pool(new ThreadPool());
    pool->owner_pid_ = ::getpid();
    pool->threads_.reserve(threads);

    // Workers start with every signal blocked, so that signals keep going to
    // the threads that expect them (the interpreter's main thread), and with
    // the same stack size wherever the process runs (the default follows the
    // environment's stack limit). Both settings are undone on every exit.
    struct StartSettings {
        sigset_t old;
        pthread_attr_t attr;
        StartSettings() {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_SETMASK, &all, &old);
            pthread_attr_init(&attr);
            pthread_attr_setstacksize(&attr, kWorkerStack);
        }
        ~StartSettings() {
            pthread_attr_destroy(&attr);
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
        }
    };
    // Starts the workers one by one; the errno value of the first failure, or 0.
    auto start_workers = [&]() -> int {
        StartSettings settings;
        for (size_t i = 0; i < threads; ++i) {
#ifdef KELVO_TEST_SEAMS
            const long fail_at = g_fail_start_at.load();
            if (fail_at >= 0 && static_cast<size_t>(fail_at) == i) return g_fail_errno.load();
#endif
            auto* arg = new StartArg{pool.get(), i};
            pthread_t t;
            const int rc = pthread_create(&t, &settings.attr, &ThreadPool::worker_main, arg);
            if (rc != 0) {
                delete arg;
                return rc;
            }
            // Named here, before the next one starts, so the name is in place
            // as soon as the pool exists (the system keeps at most 15 bytes).
            pthread_setname_np(t, (prefix + std::to_string(i)).substr(0, 15).c_str());
            pool->threads_.push_back(t);
        }
        return 0;
    };
    const int failure = start_workers();

    if (failure != 0) {
        pool->stop_and_join();
        return error::input("cannot build thread pool: " + std::error_code(failure, std::generic_category()).message());
    }
    return pool;
}

void* ThreadPool::worker_main(void* raw) {
    StartArg* arg = static_cast<StartArg*>(raw);
    ThreadPool* pool = arg->pool;
    const size_t index = arg->index;
    delete arg;
    pool->worker_loop(index);
    return nullptr;
}

void ThreadPool::worker_loop(size_t) {
    tl_worker_of = this;
    par::ScopedExecutor here(this);
    IdleTrim idle(*hand_over_);
    bool poll_first = true;  // false after a timed-out sleep: nothing came for a long while
    std::unique_lock lk(mu_);
    for (;;) {
        if (!stopping_ && queue_.empty()) {
            if (poll_first) {
                const uint64_t seen = posted_.load(std::memory_order_relaxed);
                lk.unlock();
                const bool posted =
                    poll_for([&] { return posted_.load(std::memory_order_relaxed) != seen; }, kPollBeforeSleep);
                lock_soon(lk);
                if (posted) continue;  // what was posted may be taken already: look, then poll again
            }
            poll_first = true;
            const auto has_work = [&] { return stopping_ || !queue_.empty(); };
            if (!idle.waits_with_timeout()) {
                wake_.wait(lk, has_work);
            } else if (!wake_.wait_for(lk, kIdleBeforeTrim, has_work)) {
                lk.unlock();
                idle.timed_out();
                lk.lock();
                poll_first = false;
                continue;
            }
        }
        if (queue_.empty()) return;  // stopping, nothing left
        std::shared_ptr<Job> job = queue_.front();
        if (job->next.load(std::memory_order_relaxed) >= job->n) {
            queue_.pop_front();  // exhausted: its remaining indices are running elsewhere
            continue;
        }
        if (job->workers_only && job->n == 1) queue_.pop_front();
        lk.unlock();
        tl_handover = job->workers_only ? job.get() : nullptr;
        work_on(*job);
        tl_handover = nullptr;
        idle.worked();
        lock_soon(lk);
    }
}

void ThreadPool::stop_and_join() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
        posted_.fetch_add(1, std::memory_order_relaxed);
    }
    wake_.notify_all();
    for (pthread_t t : threads_) pthread_join(t, nullptr);
    threads_.clear();
}

bool ThreadPool::forked_away() const { return ::getpid() != owner_pid_; }

ThreadPool::~ThreadPool() {
    // In a forked child the workers do not exist: nothing to stop or join.
    if (!forked_away()) stop_and_join();
}

bool ThreadPool::on_worker() const { return tl_worker_of == this; }

void ThreadPool::for_each(size_t n, const par::Body& body) {
    if (n == 0) return;
    auto job = std::make_shared<Job>();
    job->body = &body;
    job->n = n;
    if (n > 1 && !forked_away()) {
        {
            std::unique_lock lk(mu_, std::defer_lock);
            lock_soon(lk);
            queue_.push_back(job);
            posted_.fetch_add(1, std::memory_order_relaxed);
        }
        const size_t helpers = std::min(n - 1, threads_.size());
        for (size_t k = 0; k < helpers; ++k) wake_.notify_one();
    }
    // Loops nested in the items are not the handed-over job's own loop.
    void* const handover = std::exchange(tl_handover, nullptr);
    work_on(*job);
    // Every index is taken: when this loop is the body of a handed-over job,
    // the thread waiting for that job is woken now, so that its wake-up
    // overlaps the loop's last items instead of following them.
    if (handover) static_cast<Job*>(handover)->nudge();
    tl_handover = handover;
    job->wait(kPollBeforeSleep);
    job->rethrow();
}

void ThreadPool::run_inside(const std::function<void()>& fn) { run_inside(fn, {}, {}); }

void ThreadPool::run_inside(const std::function<void()>& fn, const std::function<void()>& tick,
                            std::chrono::milliseconds interval) {
    if (on_worker()) {
        fn();
        return;
    }
    if (forked_away()) {
        // No workers here: run on the calling thread with this pool current,
        // whose loops then run on the calling thread alone.
        par::ScopedExecutor here(this);
        fn();
        return;
    }
    const par::Body body = [&](size_t) { fn(); };
    // The job may run for long: sleep at once (a poller would take a processor
    // from the workers); a loop of the job nudges this thread near its end.
    post_to_workers(body, 1, tick ? &tick : nullptr, interval);
}

void ThreadPool::on_each_worker(const std::function<void()>& fn) {
    if (forked_away()) return;
    if (on_worker()) {
        fn();
        return;
    }
    const size_t n = threads_.size();
    std::atomic<size_t> arrived{0};
    // A worker that has taken an index holds on to it until every index is
    // taken, so no worker takes two: the n indices go to the n workers. Jobs
    // are taken in the order they were posted, so two of these never split
    // the workers between them.
    const par::Body body = [&](size_t) {
        fn();
        arrived.fetch_add(1, std::memory_order_acq_rel);
        const auto all_arrived = [&] { return arrived.load(std::memory_order_acquire) >= n; };
        while (!poll_for(all_arrived, kPollBeforeSleep)) std::this_thread::sleep_for(std::chrono::microseconds{200});
    };
    post_to_workers(body, n, nullptr, {});
}

void ThreadPool::post_to_workers(const par::Body& body, size_t n, const std::function<void()>* tick,
                                 std::chrono::milliseconds interval) {
    auto job = std::make_shared<Job>();
    job->body = &body;
    job->n = n;
    job->workers_only = true;
    {
        std::unique_lock lk(mu_, std::defer_lock);
        lock_soon(lk);
        queue_.push_back(job);
        posted_.fetch_add(1, std::memory_order_relaxed);
    }
    // One worker takes a handed-over job; the others are woken too, so that a
    // loop the job posts finds them awake (they poll a while before sleeping again).
    wake_.notify_all();
    job->wait(std::chrono::microseconds{0}, tick, interval);
    job->rethrow();
}

// ---- the default pool and the cache ------------------------------------------------

size_t available_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<size_t>(n);
    }
    const unsigned hc = std::thread::hardware_concurrency();
    return hc > 0 ? hc : 1;
}

namespace {

// Never destroyed: pools live until the process ends, and their threads are
// never stopped (joining at exit could wait on a thread that is mid-job).
struct Registry {
    std::mutex mu;
    std::shared_ptr<ThreadPool> default_pool;
    std::map<size_t, std::shared_ptr<ThreadPool>> pools;
};

void fork_prepare();
void fork_parent();
void fork_child();

std::atomic<uint64_t> g_fork_generation{0};

Registry& registry() {
    static Registry* r = [] {
        auto* reg = new Registry();
        pthread_atfork(&fork_prepare, &fork_parent, &fork_child);
        return reg;
    }();
    return *r;
}

// The registry's mutex is held across fork() so that the child never inherits
// it locked by a thread that does not exist there.
void fork_prepare() { registry().mu.lock(); }
void fork_parent() { registry().mu.unlock(); }
void fork_child() {
    g_fork_generation.fetch_add(1, std::memory_order_relaxed);
    Registry& r = registry();
    // The pools' workers are gone: forget the pools without destroying them
    // (their state may be mid-use) and build new ones on first use.
    auto* keep = new std::vector<std::shared_ptr<ThreadPool>>();
    if (r.default_pool) keep->push_back(std::move(r.default_pool));
    for (auto& [k, p] : r.pools) keep->push_back(std::move(p));
    r.default_pool.reset();
    r.pools.clear();
    r.mu.unlock();
}

}  // namespace

uint64_t fork_generation() {
    (void)registry();  // installs the fork handler
    return g_fork_generation.load(std::memory_order_relaxed);
}

Result<std::shared_ptr<ThreadPool>> default_pool() {
    Registry& r = registry();
    std::lock_guard lk(r.mu);
    if (!r.default_pool) {
        KEL_ASSIGN(r.default_pool, ThreadPool::create(available_cpus(), "kelvo-main-"));
    }
    return r.default_pool;
}

Result<std::shared_ptr<ThreadPool>> cached(size_t threads) {
    const size_t key = cache_key(threads < 1 ? 1 : threads);
    Registry& r = registry();
    std::lock_guard lk(r.mu);
    auto it = r.pools.find(key);
    if (it != r.pools.end()) return it->second;
    KEL_ASSIGN(auto pool, ThreadPool::create(key, "kelvo-"));
    r.pools.emplace(key, pool);
    return pool;
}

}  // namespace kelvo::pool
