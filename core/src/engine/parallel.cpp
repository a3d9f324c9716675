/*
 * Keeps a per-thread current executor that ScopedExecutor installs for its lifetime and then
 * restores. for_each runs an indexed body on that executor, or inline when none is set. Each index
 * records its own exception.
 */
#include "engine/parallel.h"

#include <exception>
#include <memory>
#include <vector>

namespace kelvo::par {
namespace {
thread_local Executor* tl_current = nullptr;
}

Executor* current() { return tl_current; }

ScopedExecutor::ScopedExecutor(Executor* e) : prev_(tl_current) { tl_current = e; }
ScopedExecutor::~ScopedExecutor() { tl_current = prev_; }

void for_each(size_t n, const Body& body) {
    if (n == 0) return;
    // There is one slot per index, so concurrent bodies never write the same slot.
    std::vector<std::exception_ptr> errors(n);
    const Body guarded = [&](size_t i) {
        try {
            body(i);
        } catch (...) {
            errors[i] = std::current_exception();
        }
    };
    if (Executor* e = tl_current) {
        e->for_each(n, guarded);
    } else {
        for (size_t i = 0; i < n; ++i) guarded(i);
    }
    // After all indices have run, the exception of the lowest failing index is rethrown and any
    // others are dropped.
    for (auto& ep : errors)
        if (ep) std::rethrow_exception(ep);
}

}  // namespace kelvo::par
