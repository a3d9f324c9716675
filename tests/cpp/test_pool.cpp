// Thread pools: loops over indices, handed-over jobs, names, the cache, the
// failure to start a worker, and fork().
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sample/buffer.h"
#include "base/error.h"
#include "engine/parallel.h"
#include "engine/pool.h"

namespace kelvo {
namespace {

std::shared_ptr<pool::ThreadPool> make_pool(size_t n, const std::string& prefix = "kelvo-") {
    auto r = pool::ThreadPool::create(n, prefix);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return std::move(r).value();
}

// Names of this process's threads that start with `prefix`.
std::multiset<std::string> thread_names(const std::string& prefix) {
    std::multiset<std::string> out;
    DIR* d = opendir("/proc/self/task");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(f, name);
        if (name.rfind(prefix, 0) == 0) out.insert(name);
    }
    closedir(d);
    return out;
}

// Whether every thread named with `prefix` has left the process. A joined
// thread's entry can outlive pthread_join for a moment (the join returns when
// the thread has finished, the kernel reaps the task a little later), so
// look again for a while before saying no.
bool no_threads_named(const std::string& prefix) {
    for (int i = 0; i < 500; ++i) {
        if (thread_names(prefix).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct LoopCase {
    size_t threads, n;
};

class PoolLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(PoolLoop, VisitsEveryIndexExactlyOnce) {
    const auto [threads, n] = GetParam();
    auto p = make_pool(threads);
    std::vector<std::atomic<int>> hits(n);
    p->for_each(n, [&](size_t i) { hits[i].fetch_add(1); });
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(hits[i].load(), 1) << "index " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, PoolLoop,
                         ::testing::Values(LoopCase{1, 0}, LoopCase{1, 1}, LoopCase{1, 100},  //
                                           LoopCase{4, 1}, LoopCase{4, 3},                    // fewer items than threads
                                           LoopCase{4, 1000}, LoopCase{8, 20000}));

TEST(Pool, SubmittingThreadTakesItemsWhenWorkersAreBusy) {
    auto p = make_pool(1);
    std::mutex mu;
    std::condition_variable cv;
    bool started = false, release = false;
    // Occupy the only worker with a handed-over job.
    std::thread blocker([&] {
        p->run_inside([&] {
            std::unique_lock lk(mu);
            started = true;
            cv.notify_all();
            cv.wait(lk, [&] { return release; });
        });
    });
    {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return started; });
    }
    // The loop completes on this thread alone.
    const auto me = std::this_thread::get_id();
    std::vector<std::thread::id> who(50);
    p->for_each(50, [&](size_t i) { who[i] = std::this_thread::get_id(); });
    for (auto id : who) EXPECT_EQ(id, me);
    {
        std::lock_guard lk(mu);
        release = true;
    }
    cv.notify_all();
    blocker.join();
}

TEST(Pool, WorkersAreNamedWithTheirIndex) {
    auto p = make_pool(3, "tnamed-");
    EXPECT_EQ(thread_names("tnamed-"), (std::multiset<std::string>{"tnamed-0", "tnamed-1", "tnamed-2"}));
    p.reset();  // joins
    EXPECT_TRUE(no_threads_named("tnamed-"));
}

TEST(Pool, RunInsideRunsOnAWorkerWithThePoolCurrent) {
    auto p = make_pool(2);
    bool on_worker = false, current = false;
    std::vector<std::atomic<int>> hits(100);
    p->run_inside([&] {
        on_worker = p->on_worker();
        current = par::current() == p.get();
        par::for_each(100, [&](size_t i) { hits[i].fetch_add(1); });  // nested loop on the same pool
    });
    EXPECT_TRUE(on_worker);
    EXPECT_TRUE(current);
    EXPECT_FALSE(p->on_worker());
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
}

// While a handed-over job runs, the waiting thread runs the tick; here the job
// ends only once the tick has run three times.
TEST(Pool, RunInsideTicksOnTheWaitingThread) {
    auto p = make_pool(2);
    std::atomic<int> ticks{0};
    std::atomic<bool> tick_elsewhere{false};
    const auto caller = std::this_thread::get_id();
    p->run_inside(
        [&] {
            while (ticks.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        [&] {
            if (std::this_thread::get_id() != caller) tick_elsewhere = true;
            ticks.fetch_add(1);
        },
        std::chrono::milliseconds(5));
    const int after = ticks.load();
    EXPECT_GE(after, 3);
    EXPECT_FALSE(tick_elsewhere);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(ticks.load(), after) << "no tick after the job";
}

// Every worker runs the function exactly once, also when two callers ask at
// once and while another loop keeps some workers busy.
TEST(Pool, OnEachWorkerRunsOncePerWorker) {
    for (size_t threads : {1, 3, 8}) {
        auto p = make_pool(threads);
        std::mutex mu;
        std::multiset<std::thread::id> seen;
        const auto record = [&] {
            std::lock_guard lk(mu);
            seen.insert(std::this_thread::get_id());
        };
        std::atomic<bool> busy_done{false};
        std::thread busy([&] {
            p->for_each(threads * 4, [](size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
            busy_done = true;
        });
        std::thread other([&] { p->on_each_worker(record); });
        p->on_each_worker(record);
        other.join();
        busy.join();
        EXPECT_TRUE(busy_done);
        std::set<std::thread::id> distinct(seen.begin(), seen.end());
        EXPECT_EQ(seen.size(), 2 * threads) << threads << " threads";
        EXPECT_EQ(distinct.size(), threads) << threads << " threads";
        for (const auto& id : distinct) EXPECT_EQ(seen.count(id), 2u);
        EXPECT_EQ(distinct.count(std::this_thread::get_id()), 0u);
    }
}

TEST(Pool, ErrorsCrossBackToTheCallingThread) {
    auto p = make_pool(4);
    // The lowest failing index's exception comes back; every index still runs.
    std::atomic<int> ran{0};
    try {
        p->for_each(64, [&](size_t i) {
            ran.fetch_add(1);
            if (i == 9 || i == 40) throw Invariant("item " + std::to_string(i));
        });
        FAIL() << "no exception";
    } catch (const Invariant& e) {
        EXPECT_EQ(e.message(), "item 9");
    }
    EXPECT_EQ(ran.load(), 64);
    // A handed-over job's exception, including running out of memory.
    EXPECT_THROW(p->run_inside([] { throw std::bad_alloc(); }), std::bad_alloc);
    EXPECT_THROW(p->run_inside([] { stop("broken"); }), Invariant);
    // par::for_each inside a worker carries the item's failure out too.
    EXPECT_THROW(p->run_inside([] { par::for_each(8, [](size_t i) {
                     if (i == 5) throw std::bad_alloc();
                 }); }),
                 std::bad_alloc);
}

TEST(Pool, FailedStartKeepsNothing) {
    struct Case {
        long fail_at;
        int err;
        const char* text;
    };
    for (const Case c : {Case{0, EAGAIN, "cannot build thread pool: Resource temporarily unavailable"},
                         Case{3, ENOMEM, "cannot build thread pool: Cannot allocate memory"}}) {
        pool::testing::set_start_failure(c.fail_at, c.err);
        auto r = pool::ThreadPool::create(5, "tfail-");
        pool::testing::set_start_failure(-1, 0);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, c.text);
        EXPECT_TRUE(no_threads_named("tfail-")) << "started workers were not joined";
    }
}

TEST(Pool, CacheIsKeyedByTheThreadCountBuilt) {
    EXPECT_EQ(pool::cache_key(1), 1u);
    EXPECT_EQ(pool::cache_key(65535), 65535u);
    EXPECT_EQ(pool::cache_key(65536), 65535u);
    EXPECT_EQ(pool::cache_key(size_t(-1)), 65535u);

    // A failed build is not cached; the next request builds the pool. (A
    // count no earlier run of this test has cached.)
    static size_t fresh = 11;
    const size_t count = fresh++;
    pool::testing::set_start_failure(1, EAGAIN);
    auto failed = pool::cached(count);
    pool::testing::set_start_failure(-1, 0);
    ASSERT_FALSE(failed.ok());

    auto a = pool::cached(count);
    auto b = pool::cached(count);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->get(), b->get());
    EXPECT_EQ((*a)->size(), count);
    auto c = pool::cached(2);
    ASSERT_TRUE(c.ok());
    EXPECT_NE(a->get(), c->get());

    auto d1 = pool::default_pool();
    auto d2 = pool::default_pool();
    ASSERT_TRUE(d1.ok() && d2.ok());
    EXPECT_EQ(d1->get(), d2->get());
    EXPECT_EQ((*d1)->size(), pool::available_cpus());
    EXPECT_EQ(thread_names("kelvo-main-").size(), pool::available_cpus());
    EXPECT_EQ(thread_names("kelvo-main-").count("kelvo-main-0"), 1u);
}

TEST(Pool, ParForEachUsesTheCurrentPool) {
    auto p = make_pool(3);
    std::vector<std::atomic<int>> hits(200);
    {
        par::ScopedExecutor use(p.get());
        par::for_each(200, [&](size_t i) { hits[i].fetch_add(1); });
    }
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
    EXPECT_EQ(par::current(), nullptr);
}

// Idle workers poll for a while and then sleep: loops and handed-over jobs are
// taken in both states, also with several threads submitting at once, and a
// handed-over job's waiter is woken whether its loop ends early or late.
TEST(Pool, JobsAreTakenWhetherWorkersPollOrSleep) {
    struct Case {
        size_t threads;
        int pause_us;  // between rounds; longer than the polling keeps workers sleeping
        size_t submitters;
    };
    for (const Case c : {Case{1, 0, 1}, Case{1, 3000, 2}, Case{3, 0, 4}, Case{3, 3000, 2}, Case{8, 0, 3},
                         Case{8, 3000, 1}}) {
        auto p = make_pool(c.threads);
        std::atomic<int> bad{0};
        std::vector<std::thread> submitters;
        for (size_t s = 0; s < c.submitters; ++s)
            submitters.emplace_back([&] {
                for (int round = 0; round < 20; ++round) {
                    std::vector<std::atomic<int>> hits(37);
                    p->run_inside([&] { par::for_each(hits.size(), [&](size_t i) { hits[i].fetch_add(1); }); });
                    p->for_each(hits.size(), [&](size_t i) { hits[i].fetch_add(1); });
                    // A handed-over job that goes on after its loop has ended.
                    p->run_inside([&] {
                        par::for_each(2, [&](size_t i) { hits[i].fetch_add(1); });
                        std::this_thread::sleep_for(std::chrono::microseconds(round % 3 == 0 ? 2000 : 0));
                    });
                    for (size_t i = 0; i < hits.size(); ++i)
                        if (hits[i].load() != (i < 2 ? 3 : 2)) bad.fetch_add(1);
                    if (c.pause_us) std::this_thread::sleep_for(std::chrono::microseconds(c.pause_us));
                }
            });
        for (auto& t : submitters) t.join();
        EXPECT_EQ(bad.load(), 0) << c.threads << " threads, pause " << c.pause_us << " us, " << c.submitters
                                 << " submitters";
    }
}

// After fork() the child must not wait on workers that exist only in the parent.
TEST(Pool, ChildOfForkBuildsNewPools) {
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's own allocator and thread registry are not made
    // safe across fork() in a process with running threads: the child can
    // hang inside the sanitizer. The plain build runs this test.
    GTEST_SKIP() << "fork with running threads is not reliable under the address sanitizer";
#endif
    auto before = pool::cached(3);
    auto def = pool::default_pool();
    ASSERT_TRUE(before.ok() && def.ok());
    auto old = *before;
    old->for_each(10, [](size_t) {});
    const uint64_t generation = pool::fork_generation();

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(60);  // a hang ends the child with SIGALRM instead of hanging the suite
        int bad = 0;
        if (pool::fork_generation() != generation + 1) bad |= 16;
        std::atomic<int> sum{0};
        // A pool from before the fork runs on this thread alone.
        old->for_each(100, [&](size_t i) { sum.fetch_add(int(i)); });
        old->run_inside([&] { sum.fetch_add(1); });
        if (sum.load() != 4951) bad |= 1;
        auto fresh = pool::cached(3);
        if (!fresh.ok() || fresh->get() == old.get()) bad |= 2;
        std::vector<std::atomic<int>> hits(500);
        if (fresh.ok())
            (*fresh)->run_inside([&] { par::for_each(500, [&](size_t i) { hits[i].fetch_add(1); }); });
        for (auto& h : hits)
            if (h.load() != 1) bad |= 4;
        auto d = pool::default_pool();
        if (!d.ok()) bad |= 8;
        else (*d)->run_inside([&] { sum.fetch_add(1); });
        _exit(bad);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent's pools are untouched.
    auto again = pool::cached(3);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->get(), old.get());
    std::atomic<int> n{0};
    old->for_each(100, [&](size_t) { n.fetch_add(1); });
    EXPECT_EQ(n.load(), 100);
    EXPECT_EQ(pool::fork_generation(), generation) << "only the child counts the fork";
}

size_t resident_bytes() {
    std::ifstream f("/proc/self/statm");
    size_t pages = 0, resident = 0;
    f >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Blocks made on a pool's workers, handed over and freed on this thread (as
// Python drops output arrays): the workers, once idle, hand the memory back.
// The sanitizers' allocators keep or unmap freed memory their own way: there
// the test only lets the workers trim while this thread frees and checks no
// figures.
TEST(Pool, IdleWorkersHandBackBlocksFreedElsewhere) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr bool kMeasure = false;
#else
    constexpr bool kMeasure = true;
#endif
    constexpr size_t kBlock = kMeasure ? size_t{4} << 20 : size_t{64} << 10, kBlocks = 64,
                     kSlack = size_t{64} << 20;
    auto p = make_pool(3, "kelvo-trim-");
    const size_t before = resident_bytes();
    std::vector<void*> blocks(kBlocks);
    p->run_inside([&] {
        par::for_each(kBlocks, [&](size_t i) {
            blocks[i] = mem::alloc(kBlock);
            std::memset(blocks[i], 1, kBlock);
            p->hand_over()->handed_over();
        });
    });
    if (kMeasure) {
        EXPECT_GE(resident_bytes(), before + kBlocks * kBlock - kSlack);
    }
    for (size_t i = 0; i < kBlocks; ++i) {
        mem::release(blocks[i]);
        p->hand_over()->came_back();
        // Sanitized: the workers' first trim falls between these frees.
        if (!kMeasure && i == kBlocks / 2) std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    }
    if (!kMeasure) return;
    // About a second; the deadline only keeps a loaded machine from failing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (resident_bytes() > before + kSlack && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(resident_bytes(), before + kSlack);
}

}  // namespace
}  // namespace kelvo
