// The engine's error value, the result type that carries it, and the broken-
// invariant exception.
//
// Failures a caller can cause are `KelError` values returned up the road inside
// `Result<T>`. A broken internal invariant throws `Invariant` (through `stop`);
// only the binding catches it and raises its panic exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelvo {

struct KelError {
    enum class Kind : uint8_t { InvalidParameter = 0, InvalidInput = 1 };
    Kind kind = Kind::InvalidInput;
    std::string message;

    static KelError param(std::string msg) { return {Kind::InvalidParameter, std::move(msg)}; }
    static KelError input(std::string msg) { return {Kind::InvalidInput, std::move(msg)}; }

    // "invalid parameter: {}" / "invalid input: {}"
    std::string display() const {
        return (kind == Kind::InvalidParameter ? "invalid parameter: " : "invalid input: ") + message;
    }
    bool operator==(const KelError&) const = default;
};

// A broken internal invariant: "stops the call". Carries the complete message.
class Invariant : public std::exception {
public:
    explicit Invariant(std::string msg) : msg_(std::move(msg)) {}
    const char* what() const noexcept override { return msg_.c_str(); }
    const std::string& message() const noexcept { return msg_; }

private:
    std::string msg_;
};

[[noreturn]] void stop(std::string msg);

// Memory that could not be allocated: a std::bad_alloc whose text says how many
// bytes (when known) and for which batch sample (when inside a batch), such as
// "cannot allocate 6442450944 bytes for sample 17". The text lives inside the
// object: building it allocates nothing.
class OutOfMemory : public std::bad_alloc {
public:
    static constexpr size_t kNoSample = static_cast<size_t>(-1);

    // `bytes` 0 means the size is not known.
    explicit OutOfMemory(size_t bytes, size_t sample = kNoSample);
    // The same failure seen while running batch sample `sample`: keeps the
    // size of `e` when it is an OutOfMemory.
    static OutOfMemory in_sample(const std::bad_alloc& e, size_t sample);

    const char* what() const noexcept override { return text_; }
    size_t bytes() const noexcept { return bytes_; }
    size_t sample() const noexcept { return sample_; }

private:
    size_t bytes_;
    size_t sample_;
    char text_[80];
};

// Tag used to build a failed `Result` without naming its value type.
struct Fail {
    KelError error;
};
inline Fail fail(KelError e) { return Fail{std::move(e)}; }

// Either a value or a `KelError`. `Result<void>` carries success or an error.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Fail f) : v_(std::in_place_index<1>, std::move(f.error)) {}
    Result(KelError e) : v_(std::in_place_index<1>, std::move(e)) {}
    template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                !std::is_same_v<std::decay_t<U>, T> &&
                                                !std::is_same_v<std::decay_t<U>, KelError> &&
                                                !std::is_same_v<std::decay_t<U>, Fail>>>
    Result(U&& u) : v_(std::in_place_index<0>, T(std::forward<U>(u))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const KelError& error() const& { return std::get<1>(v_); }
    KelError&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, KelError> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Fail f) : err_(std::move(f.error)), ok_(false) {}
    Result(KelError e) : err_(std::move(e)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const KelError& error() const& { return err_; }
    KelError&& error() && { return std::move(err_); }

private:
    KelError err_{};
    bool ok_ = true;
};

using Status = Result<void>;

namespace error {
// The failure of the calling operation, as an input error with a fixed text.
inline Fail input(std::string msg) { return Fail{KelError::input(std::move(msg))}; }
inline Fail param(std::string msg) { return Fail{KelError::param(std::move(msg))}; }
}  // namespace error

// Propagate a failed Result/Status: `KEL_TRY(expr);`
#define KEL_TRY(expr)                                        \
    do {                                                     \
        auto&& kel_try_r_ = (expr);                          \
        if (!kel_try_r_.ok())                                \
            return ::kelvo::Fail{std::move(kel_try_r_).error()}; \
    } while (0)

// Assign the value of a Result or propagate its error: `KEL_ASSIGN(auto x, expr);`
#define KEL_CONCAT_(a, b) a##b
#define KEL_CONCAT(a, b) KEL_CONCAT_(a, b)
#define KEL_ASSIGN(decl, expr) KEL_ASSIGN_(KEL_CONCAT(kel_assign_r_, __LINE__), decl, expr)
#define KEL_ASSIGN_(tmp, decl, expr)                          \
    auto tmp = (expr);                                        \
    if (!tmp.ok()) return ::kelvo::Fail{std::move(tmp).error()}; \
    decl = std::move(tmp).value()

}  // namespace kelvo
