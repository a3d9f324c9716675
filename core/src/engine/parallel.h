// The engine's parallel loop: run body(i) for every i in [0, n) on the pool the
// calling thread runs in (set by `ScopedExecutor`), or serially when there is
// none. Every item runs to its end; a broken invariant thrown by an item is
// carried back to the caller after the join (the lowest index's, rethrown).
#pragma once

#include <cstddef>
#include <functional>

namespace kelvo::par {

using Body = std::function<void(size_t)>;

// A pool that can run a loop over indices. `for_each` must call body(i) exactly
// once for each i, may use the calling thread, and returns after all are done.
// Exceptions from body must not escape into the pool: `par::for_each` wraps
// the body before it gets here.
class Executor {
public:
    virtual ~Executor() = default;
    virtual void for_each(size_t n, const Body& body) = 0;
};

// The executor of the current thread (nullptr: run serially).
Executor* current();

// Makes `e` the current executor of this thread for the scope's lifetime.
class ScopedExecutor {
public:
    explicit ScopedExecutor(Executor* e);
    ~ScopedExecutor();
    ScopedExecutor(const ScopedExecutor&) = delete;
    ScopedExecutor& operator=(const ScopedExecutor&) = delete;

private:
    Executor* prev_;
};

// Runs body over [0, n) on the current executor.
void for_each(size_t n, const Body& body);

}  // namespace kelvo::par
