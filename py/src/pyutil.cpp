/*
 * Shared helpers between the Python API and the engine: the error-raising helpers and the panic
 * exception type, and a signal watch used while the lock is released. Also here are binding of
 * call arguments into a fixed array of parameter slots, the converters from Python objects to C++
 * values, and small result builders. Every `throw_*` helper first sets a Python error, then throws
 * through `throw_set`. `bind` only places arguments and reports positional-count, keyword and
 * missing-argument errors, and each slot is then given to a converter.
 */
#include "pyutil.h"

#include <cstring>

#include "sample/buffer.h"

namespace kelvo::py {

// ---- errors ---------------------------------------------------------------------------

namespace {
PyObject* g_panic = nullptr;  // lives for the rest of the process once created

// Used when `raise_panic` is given an empty message.
const char kPanicGeneric[] = "kelvo stopped the call on a broken internal invariant";

// Never fails: any lookup or encoding error is cleared and "?" is returned, so the caller's
// message can still be built.
std::string type_qualname(PyObject* obj) {
    Ref name = Ref::steal(PyType_GetQualName(Py_TYPE(obj)));
    if (!name) {
        PyErr_Clear();
        return "?";
    }
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(name.get(), &n);
    if (!s) {
        PyErr_Clear();
        return "?";
    }
    return std::string(s, static_cast<size_t>(n));
}
}  // namespace

PyObject* panic_type() { return g_panic; }

// Idempotent. The type derives from BaseException, so an `except Exception` handler does not
// swallow it.
bool init_panic_type() {
    if (g_panic) return true;
    g_panic = PyErr_NewExceptionWithDoc(
        "kelvo._kelvo.PanicException",
        "Raised when kelvo stops a call on a broken internal invariant (a bug in kelvo).",
        PyExc_BaseException, nullptr);
    return g_panic != nullptr;
}

void raise_panic(std::string_view msg) {
    const std::string text = msg.empty() ? std::string(kPanicGeneric) : std::string(msg);
    // The report goes to standard error whatever the caller does with the exception.
    PyObject *t, *v, *tb;
    // Any pending error is set aside while standard error is written and then restored, before the
    // panic replaces it.
    PyErr_Fetch(&t, &v, &tb);
    PySys_FormatStderr("kelvo: a broken internal invariant stopped the call: %s\n", text.c_str());
    PyErr_Restore(t, v, tb);
    // Falls back to SystemError when `init_panic_type` has not run or failed.
    PyErr_SetString(g_panic ? g_panic : PyExc_SystemError, text.c_str());
}

void throw_value_error(const std::string& text) {
    PyErr_SetString(PyExc_ValueError, text.c_str());
    throw_set();
}

void throw_type_error(const std::string& text) {
    PyErr_SetString(PyExc_TypeError, text.c_str());
    throw_set();
}

void throw_kel(const KelError& e) { throw_value_error(e.display()); }

// Does nothing when no error is pending. For example, name "seed" adds the note "while processing
// 'seed'". If adding the note fails, that failure is cleared and the original exception is raised
// unchanged.
void add_arg_note(const char* name) {
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    if (!t) return;
    PyErr_NormalizeException(&t, &v, &tb);
    if (tb && v) PyException_SetTraceback(v, tb);
    if (v) {
        Ref add = Ref::steal(PyObject_GetAttrString(v, "add_note"));
        if (add) {
            const std::string note = std::string("while processing '") + name + "'";
            Ref r = Ref::steal(PyObject_CallFunction(add.get(), "s", note.c_str()));
            if (!r) PyErr_Clear();
        } else {
            PyErr_Clear();  // no exception notes on this interpreter: raise unchanged
        }
    }
    PyErr_Restore(t, v, tb);
}

void raise_memory_error(const std::bad_alloc& e) {
    // Whatever was freed while unwinding goes back to the system, so that the
    // caller can go on (the allocator would keep it for later allocations).
    mem::trim();
    // An `OutOfMemory` keeps its own message; any other `bad_alloc` gets the generic text.
    const bool known = dynamic_cast<const OutOfMemory*>(&e) != nullptr;
    PyErr_SetString(PyExc_MemoryError, known ? e.what() : "cannot allocate memory");
}

// ---- signals while the lock is released ------------------------------------------------

bool SignalWatch::check() {
    // Once an exception is kept, no further check runs. Each check takes the lock itself because
    // it is called while the lock is released.
    if (raised_) return true;
    const PyGILState_STATE g = PyGILState_Ensure();
    if (PyErr_CheckSignals() < 0) {
        // The exception is moved out of the thread state into owned references held by the watch.
        PyErr_Fetch(&type_, &value_, &tb_);
        raised_ = true;
    }
    PyGILState_Release(g);
    return raised_;
}

void SignalWatch::rethrow_if_raised() {
    if (!raised_) return;
    // The references are nulled as they are handed back, so the destructor does not release them a
    // second time.
    PyErr_Restore(std::exchange(type_, nullptr), std::exchange(value_, nullptr), std::exchange(tb_, nullptr));
    throw_set();
}

// Releases an exception that was kept but never rethrown.
SignalWatch::~SignalWatch() {
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(tb_);
}

// ---- argument binding -----------------------------------------------------------------

namespace {

std::string plural_was(size_t n) { return n == 1 ? "was" : "were"; }

// For example, a signature of two parameters with one required, given 3, gives "… takes from 1 to
// 2 positional arguments but 3 were given".
[[noreturn]] void too_many_positional(const Signature& sig, size_t given) {
    std::string msg = std::string(sig.display) + " takes ";
    if (sig.required == sig.count) msg += std::to_string(sig.count);
    else msg += "from " + std::to_string(sig.required) + " to " + std::to_string(sig.count);
    msg += " positional arguments but " + std::to_string(given) + " " + plural_was(given) + " given";
    throw_type_error(msg);
}

// Index of the parameter named `key`, or sig.count.
size_t param_index(const Signature& sig, PyObject* key) {
    if (!PyUnicode_Check(key)) return sig.count;
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(key, &n);
    if (!s) {
        PyErr_Clear();
        return sig.count;
    }
    for (size_t i = 0; i < sig.count; ++i)
        if (std::strlen(sig.names[i]) == static_cast<size_t>(n) && std::memcmp(sig.names[i], s, n) == 0) return i;
    return sig.count;
}

void place_keyword(const Signature& sig, PyObject* key, PyObject* value, PyObject** out) {
    const size_t i = param_index(sig, key);
    if (i == sig.count) {
        Ref text = Ref::steal(PyObject_Str(key));
        const char* k = text ? PyUnicode_AsUTF8AndSize(text.get(), nullptr) : nullptr;
        if (!k) {
            PyErr_Clear();
            k = "?";
        }
        throw_type_error(std::string(sig.display) + " got an unexpected keyword argument '" + k + "'");
    }
    // A slot already filled, by a positional argument or an earlier keyword, gives the "multiple
    // values" TypeError.
    if (out[i]) throw_type_error(std::string(sig.display) + " got multiple values for argument '" + sig.names[i] + "'");
    out[i] = value;
}

// Only the first `required` slots must be filled. Two missing names read "'a' and 'b'"; three read
// "'a', 'b', and 'c'".
void check_missing(const Signature& sig, PyObject** out) {
    std::vector<const char*> missing;
    for (size_t i = 0; i < sig.required; ++i)
        if (!out[i]) missing.push_back(sig.names[i]);
    if (missing.empty()) return;
    std::string list;
    for (size_t k = 0; k < missing.size(); ++k) {
        if (k > 0) list += missing.size() == 2 ? " and " : (k + 1 == missing.size() ? ", and " : ", ");
        list += std::string("'") + missing[k] + "'";
    }
    throw_type_error(std::string(sig.display) + " missing " + std::to_string(missing.size()) +
                     " required positional " + (missing.size() == 1 ? "argument" : "arguments") + ": " + list);
}

}  // namespace

void bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    // Slots start as nullptr, which marks an omitted argument for every converter.
    for (size_t i = 0; i < sig.count; ++i) out[i] = nullptr;
    const size_t npos = static_cast<size_t>(nargs);
    if (npos > sig.count) too_many_positional(sig, npos);
    for (size_t i = 0; i < npos; ++i) out[i] = args[i];
    if (kwnames) {
        const Py_ssize_t nkw = PyTuple_Size(kwnames);
        // In the vector form, keyword values follow the positional arguments: the k-th keyword's
        // value is at `nargs + k`.
        for (Py_ssize_t k = 0; k < nkw; ++k) place_keyword(sig, PyTuple_GetItem(kwnames, k), args[nargs + k], out);
    }
    check_missing(sig, out);
}

void bind(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out) {
    for (size_t i = 0; i < sig.count; ++i) out[i] = nullptr;
    // The tuple/dict form, used by `__new__`; a null `args` tuple counts as no positional
    // arguments.
    const Py_ssize_t nargs = args ? PyTuple_Size(args) : 0;
    const size_t npos = static_cast<size_t>(nargs);
    if (npos > sig.count) too_many_positional(sig, npos);
    for (size_t i = 0; i < npos; ++i) out[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));
    if (kwargs) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwargs, &pos, &key, &value)) place_keyword(sig, key, value, out);
    }
    check_missing(sig, out);
}

// ---- converters ---------------------------------------------------------------------------

void throw_cast_error(PyObject* obj, const char* target) {
    // None gets its own message, since it has no type name worth showing.
    if (obj == Py_None) throw_type_error(std::string("'None' is not an instance of '") + target + "'");
    throw_type_error("'" + type_qualname(obj) + "' object is not an instance of '" + target + "'");
}

// The returned view points into the str object's cached UTF-8 data and stays valid only while that
// object lives.
std::string_view to_text(PyObject* obj) {
    if (!obj || !PyUnicode_Check(obj)) throw_cast_error(obj ? obj : Py_None, "str");
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(obj, &n);  // UnicodeEncodeError for lone surrogates
    if (!s) throw_set();
    return {s, static_cast<size_t>(n)};
}

std::optional<uint64_t> to_opt_u64(PyObject* obj) {
    if (!obj || obj == Py_None) return std::nullopt;
    Ref index = Ref::check(PyNumber_Index(obj));  // TypeError for floats, strings, ...
    // Negative values and values above 2^64 - 1 raise OverflowError here.
    const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());  // OverflowError
    // A result of all ones is also the valid value 2^64 - 1, so only a pending error marks a
    // failure.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw_set();
    return static_cast<uint64_t>(v);
}

namespace {
// A NumPy boolean scalar: a type named "bool" or "bool_" in module "numpy".
bool is_numpy_bool(PyObject* obj) {
    // NumPy's boolean scalar is recognised by its module and type name, without looking up any
    // NumPy type object.
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
    Ref module = Ref::steal(PyObject_GetAttrString(type, "__module__"));
    if (!module) {
        PyErr_Clear();
        return false;
    }
    if (!PyUnicode_Check(module.get()) || PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) return false;
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(obj)));
    if (!name) {
        PyErr_Clear();
        return false;
    }
    return PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0 ||
           PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0;
}
}  // namespace

// Only True, False and NumPy booleans are accepted; ints such as 1 or 0 raise TypeError.
bool to_flag(PyObject* obj) {
    if (!obj || obj == Py_False) return false;
    if (obj == Py_True) return true;
    if (is_numpy_bool(obj)) {
        const int v = PyObject_IsTrue(obj);
        if (v < 0) throw_set();
        return v != 0;
    }
    throw_cast_error(obj, "bool");
}

void check_sequence(PyObject* obj) {
    // A str is refused even though Python treats it as a sequence of characters.
    if (PyUnicode_Check(obj)) throw_type_error("a 'str' is not accepted as a sequence of items");
    if (obj == Py_None || !PySequence_Check(obj)) throw_cast_error(obj, "Sequence");
}

std::vector<Ref> to_items(PyObject* obj) {
    check_sequence(obj);
    // The items read decide the count, never what `__len__` reports (it may
    // lie, and nothing is reserved from it): the vector grows as items come.
    std::vector<Ref> items;
    Ref it = Ref::check(PyObject_GetIter(obj));
    while (PyObject* item = PyIter_Next(it.get())) items.push_back(Ref::steal(item));
    // `PyIter_Next` returns nullptr both at the end and on an error; a pending error tells the two
    // apart.
    if (PyErr_Occurred()) throw_set();
    return items;
}

// ---- results ----------------------------------------------------------------------------------

Ref to_py_u64(uint64_t v) { return Ref::check(PyLong_FromUnsignedLongLong(v)); }

Ref to_py_str(std::string_view s) {
    // A failed conversion, such as invalid UTF-8 in `s`, raises through `Ref::check`.
    return Ref::check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

}  // namespace kelvo::py
