// A thin layer over the CPython C API: owned references, a scope that releases
// the interpreter lock, the argument binder, the argument converters, and the
// bridge that turns C++ exceptions into Python exceptions.
//
// Inside the binding a failure unwinds as a C++ exception: `PyErrSet` means "a
// Python exception is already set"; `Invariant` (a broken invariant) and
// std::bad_alloc come from the engine, possibly carried over from a worker
// thread. Engine errors proper are `KelError` values, raised with `throw_kel`.
// Every callable the interpreter reaches runs its body inside `bridge`, so no
// C++ exception crosses into the interpreter.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kelvo::py {

// A Python exception has been set; unwind to the bridge.
struct PyErrSet {};

[[noreturn]] inline void throw_set() { throw PyErrSet{}; }

// ---- owned references ---------------------------------------------------------------
class Ref {
public:
    Ref() = default;
    static Ref steal(PyObject* o) { return Ref(o); }
    // Takes a new reference; nullptr means a Python error is set.
    static Ref check(PyObject* o) {
        if (!o) throw_set();
        return Ref(o);
    }
    static Ref borrow(PyObject* o) {
        Py_XINCREF(o);
        return Ref(o);
    }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            Py_XDECREF(p_);
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    explicit Ref(PyObject* o) : p_(o) {}
    PyObject* p_ = nullptr;
};

// ---- releasing the interpreter lock ----------------------------------------------
// While the scope lives, other Python threads run; no Python object may be
// touched. The lock is taken back when the scope ends, also while unwinding.
class Unlocked {
public:
    Unlocked() : state_(PyEval_SaveThread()) {}
    ~Unlocked() { PyEval_RestoreThread(state_); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    PyThreadState* state_;
};

// ---- errors ---------------------------------------------------------------------------
// The exception raised for a broken internal invariant: a BaseException subclass.
PyObject* panic_type();
// Creates the panic exception type once; false with a Python error set on failure.
bool init_panic_type();

// Raises the panic exception with `msg` (a generic text when empty) and reports
// the stop on standard error.
void raise_panic(std::string_view msg);

// Raises `ValueError` with `text`.
[[noreturn]] void throw_value_error(const std::string& text);
[[noreturn]] void throw_type_error(const std::string& text);
// `KelError` -> ValueError with its display text ("invalid parameter: ...").
[[noreturn]] void throw_kel(const KelError& e);

// Adds the note "while processing '{name}'" to the exception that is set.
void add_arg_note(const char* name);

// Hands the calling thread's free memory back to the system, then raises
// MemoryError with the failure's text ("cannot allocate {n} bytes for sample
// {i}"; "cannot allocate memory" when the size is not known).
void raise_memory_error(const std::bad_alloc& e);

// ---- signals while the lock is released ------------------------------------------
// Runs the interpreter's signal handlers from a thread that has released the
// interpreter lock, taking the lock for the check only. The exception a handler
// raises (KeyboardInterrupt for Ctrl-C) is kept until `rethrow_if_raised`.
// Only the main thread runs handlers; elsewhere a check finds nothing.
class SignalWatch {
public:
    SignalWatch() = default;
    ~SignalWatch();  // lock held
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // Lock released. True once a handler has raised; later calls check nothing.
    bool check();
    // Lock held: sets the kept exception and throws PyErrSet; nothing when none.
    void rethrow_if_raised();

private:
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* tb_ = nullptr;
    bool raised_ = false;
};

// Runs `body` (returning a new reference or nullptr) and turns every C++
// exception into a Python exception; returns nullptr whenever one is set.
template <class F>
PyObject* bridge(F&& body) noexcept {
    try {
        return body();
    } catch (const PyErrSet&) {
    } catch (const Invariant& e) {
        raise_panic(e.message());
    } catch (const std::bad_alloc& e) {
        raise_memory_error(e);
    } catch (const std::exception& e) {
        raise_panic(e.what());
    } catch (...) {
        raise_panic({});
    }
    return nullptr;
}

// ---- argument binding -----------------------------------------------------------------
// A callable's parameters in positional order; the first `required` are
// required. Every parameter may be given by position or by keyword.
struct Signature {
    const char* display;  // "_Pipeline.apply()", "_validate_transform()"
    const char* const* names;
    size_t count;
    size_t required;
};

// Matches a call's arguments to `sig`; out[i] is the borrowed argument of
// parameter i or nullptr when omitted. Raises the interpreter's usual
// TypeError texts. Vectorcall form (keyword names in `kwnames`, their values
// after the positional ones) and tuple/dict form.
void bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);
void bind(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out);

// ---- converters ---------------------------------------------------------------------------
// Each raises (throws PyErrSet) on failure; `arg` adds the note naming the
// argument.

// "'{type}' object is not an instance of '{target}'" ("'None' is not an
// instance of '{target}'" for None), as TypeError.
[[noreturn]] void throw_cast_error(PyObject* obj, const char* target);

// A str as UTF-8; the view lives as long as the object.
std::string_view to_text(PyObject* obj);
// None or omitted: absent; otherwise an integer through the index protocol.
std::optional<uint64_t> to_opt_u64(PyObject* obj);
// True/False or a NumPy boolean scalar; omitted means False.
bool to_flag(PyObject* obj);
// A sequence (not a str), iterated to its end; new references to its items.
std::vector<Ref> to_items(PyObject* obj);
// The test of `to_items` alone: raises unless `obj` is a sequence other than a str.
void check_sequence(PyObject* obj);

// Runs the conversion `f` of the argument `name`; a failure gets the note.
template <class F>
auto arg(const char* name, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const PyErrSet&) {
        add_arg_note(name);
        throw;
    }
}

// ---- results ----------------------------------------------------------------------------------
Ref to_py_u64(uint64_t v);
Ref to_py_str(std::string_view s);

}  // namespace kelvo::py
