#pragma once
// Result<T, E>: the value of an operation that can fail in an expected way.
// A small stand-in for std::expected (C++23), which this toolchain does not have yet.

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace zorv {

template <class E>
struct Failure {
    E error;
};

// fail(e) builds the failing side of any Result<_, E>.
template <class E>
[[nodiscard]] Failure<std::decay_t<E>> fail(E&& e) {
    return {std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    Result(const T& v) : v_(std::in_place_index<0>, v) {}  // NOLINT: implicit by design
    Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
    template <class... A>
    explicit Result(std::in_place_t, A&&... a) : v_(std::in_place_index<0>, std::forward<A>(a)...) {}
    template <class G, class = std::enable_if_t<std::is_convertible_v<G, E>>>
    Result(Failure<G> f) : v_(std::in_place_index<1>, std::move(f.error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }

    const E& error() const& { assert(!ok()); return std::get<1>(v_); }
    E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

    template <class U>
    T valueOr(U&& fallback) const& { return ok() ? value() : static_cast<T>(std::forward<U>(fallback)); }

    bool operator==(const Result& o) const = default;

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <class G, class = std::enable_if_t<std::is_convertible_v<G, E>>>
    Result(Failure<G> f) : e_(std::move(f.error)) {}

    bool ok() const { return !e_.has_value(); }
    explicit operator bool() const { return ok(); }
    const E& error() const& { assert(e_); return *e_; }
    E&& error() && { assert(e_); return std::move(*e_); }

    bool operator==(const Result& o) const = default;

private:
    std::optional<E> e_;
};

}  // namespace zorv
