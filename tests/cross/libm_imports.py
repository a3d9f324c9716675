"""Fails when the installed module imports one of the C library's elementary
functions whose value could reach a result.

The C library chooses among several builds of these functions by processor,
and the builds disagree in the last bit; the engine computes them itself
(core/src/math/crmath.h). A call that slips back in, written directly or pulled in
by the compiler or a header, shows up as an undefined dynamic symbol of the
module: `exp@GLIBC_2.29`, `powf`, `__sincos`, `__exp_finite` and the like.

Usage: libm_imports.py [path/to/_kelvo*.so]  (default: the installed module)
"""

import importlib.util
import re
import subprocess
import sys

NAMES = ("exp", "log", "sin", "cos", "sincos", "tan", "atan2", "pow", "cbrt", "hypot")
# The double, float and long double forms, with or without the leading
# underscores of the internal aliases and the `_finite` entry points.
PATTERN = re.compile(r"^(?:__)?(?:%s)[fl]?(?:_finite)?$" % "|".join(NAMES))


def module_path():
    spec = importlib.util.find_spec("kelvo._kelvo")
    if spec is None or not spec.origin:
        sys.exit("libm imports: the module kelvo._kelvo is not installed (run `make module`)")
    return spec.origin


def undefined_symbols(path):
    out = subprocess.run(["nm", "-D", "--undefined-only", path], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("libm imports: nm failed on %s: %s" % (path, out.stderr.strip()))
    # Lines are "                 U name@VERSION" (or "w name" for weak ones).
    return [line.split()[-1] for line in out.stdout.splitlines() if line.strip()]


def forbidden(symbols):
    return sorted({s for s in symbols if PATTERN.match(s.split("@")[0])})


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else module_path()
    bad = forbidden(undefined_symbols(path))
    if bad:
        print("libm imports: %s imports the C library's %s; results must use kelvo::cr:: (core/src/math/crmath.h)"
              % (path, ", ".join(bad)))
        return 1
    print("libm imports: none of the C library's elementary functions in %s" % path.rsplit("/", 1)[-1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
