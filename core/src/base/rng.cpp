#include "base/rng.h"

#include <sys/random.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

namespace kelvo {
namespace {

// SipHash-1-3 of a 16-byte message under (k0, k1).
uint64_t siphash13_16(uint64_t k0, uint64_t k1, uint64_t m0, uint64_t m1) {
    uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
    uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
    uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
    uint64_t v3 = k1 ^ 0x7465646279746573ULL;
    auto round = [&] {
        v0 += v1; v1 = rotl64(v1, 13); v1 ^= v0; v0 = rotl64(v0, 32);
        v2 += v3; v3 = rotl64(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl64(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl64(v1, 17); v1 ^= v2; v2 = rotl64(v2, 32);
    };
    auto compress = [&](uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    };
    compress(m0);
    compress(m1);
    compress(uint64_t{16} << 56);  // final block: length 16 in the top byte, no tail
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

// A forked child's thread starts with a copy of its parent thread's keys: the
// keys belong to the process that read them, and a thread in another process
// reads its own.
struct ThreadKeys {
    uint64_t k0 = 0, k1 = 0;
    pid_t pid = 0;  // the process that read them; 0 before the first read
};

}  // namespace

Rng Rng::from_entropy() {
    thread_local ThreadKeys keys;
    const pid_t pid = ::getpid();
    if (keys.pid != pid) {
        uint64_t buf[2] = {0, 0};
        size_t got = 0;
        while (got < sizeof buf) {
            ssize_t r = getrandom(reinterpret_cast<char*>(buf) + got, sizeof buf - got, 0);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        keys.k0 = buf[0];
        keys.k1 = buf[1];
        keys.pid = pid;
    }
    const uint64_t k0 = keys.k0, k1 = keys.k1;
    keys.k0 += 1;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t nanos = 0;
    if (ts.tv_sec >= 0)
        nanos = static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
    uint64_t state_addr = 0;
    const uint64_t* where = &state_addr;
    state_addr = reinterpret_cast<uintptr_t>(where);
    return seed_from_u64(siphash13_16(k0, k1, nanos, state_addr));
}

}  // namespace kelvo
