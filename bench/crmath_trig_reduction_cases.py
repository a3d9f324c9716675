"""The doubles closest to a multiple of pi/2 (smallest |x - k pi/2|), the best
of each binade of |x| in [2^0, 2^1024): the hardest arguments for the
reduction of sin, cos and tan.
Prints C++ table rows for tests/cpp/test_crmath_trig.cpp. Not run in CI:
    python3 bench/crmath_trig_reduction_cases.py [count]
For x = m 2^(E-52) with 2^52 <= m < 2^53, |x - k pi/2| is smallest where m/k
is a best approximation of alpha = (pi/2) / 2^(E-52): a convergent of its
continued fraction, or a multiple of one that stays in range.
"""
import sys

import mpmath as mp

mp.mp.prec = 2400


def best_in_binade(E):
    alpha = (mp.pi / 2) / mp.mpf(2) ** (E - 52)
    lo, hi = 2**52, 2**53
    best = None
    # Convergents p/q of alpha (p ~ m, q ~ k).
    a = alpha
    p0, q0, p1, q1 = 0, 1, 1, 0
    for _ in range(200):
        t = int(mp.floor(a))
        p0, q0, p1, q1 = p1, q1, t * p1 + p0, t * q1 + q0
        if p1 >= hi:
            break
        if p1 > 0:
            mult = max(1, -(-lo // p1))
            for s in (mult, mult + 1):
                m, k = s * p1, s * q1
                if lo <= m < hi and k > 0:
                    d = abs(m - k * alpha) * mp.mpf(2) ** (E - 52)
                    if best is None or d < best[0]:
                        best = (d, m, k)
        frac = a - t
        if frac == 0:
            break
        a = 1 / frac
    return best


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 12
    found = []
    for E in range(0, 1024):
        b = best_in_binade(E)
        if b is not None:
            d, m, k = b
            found.append((d, m, E))
    found.sort()
    for d, m, E in found[:count]:
        x = float(mp.mpf(m) * mp.mpf(2) ** (E - 52))
        print(f"    {x.hex()},  // 2^{float(mp.log(d, 2)):.1f} from a multiple of pi/2")
    # And the closest among |x| < 2^13, where the fast reduction runs.
    small = [f for f in found if f[2] < 13]
    for d, m, E in small[:count // 2]:
        x = float(mp.mpf(m) * mp.mpf(2) ** (E - 52))
        print(f"    {x.hex()},  // 2^{float(mp.log(d, 2)):.1f} from a multiple of pi/2")


main()
