/*
 * Carries either a result or the reason there is none, so failures travel through return values. A
 * function returns a plain value or unexpected(...), and both convert to Expected; the caller
 * tests it before reading value() or error(). [[nodiscard]] makes the compiler warn when a
 * returned result is ignored.
 */
#pragma once
// A value or an error. Errors are values in this codebase; exceptions stay
// inside library boundaries that convert them.
#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarn {

// A type of its own keeps an error apart from a value even where T and E are the same type.
template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
    return {std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Expected {
public:
    using value_type = T;
    using error_type = E;

    // A default-constructed result is a success holding T's default value, not an error.
    Expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
    Expected(const T& v) : v_(std::in_place_index<0>, v) {}
    Expected(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
    // Lets a string literal become an Expected<std::string>. T and Expected itself are excluded so
    // that their own constructors handle them.
    template <class U>
        requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
                 !std::is_same_v<std::decay_t<U>, Expected>)
    Expected(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
    template <class G>
    Expected(Unexpected<G> u) : v_(std::in_place_index<1>, E(std::move(u.error))) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Reading the wrong side trips the assert in debug builds; with NDEBUG, std::get throws
    // std::bad_variant_access instead.
    T& value() & {
        assert(has_value());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(has_value());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(has_value());
        return std::get<0>(std::move(v_));
    }
    T value_or(T other) const { return has_value() ? std::get<0>(v_) : std::move(other); }

    E& error() & {
        assert(!has_value());
        return std::get<1>(v_);
    }
    const E& error() const& {
        assert(!has_value());
        return std::get<1>(v_);
    }
    E&& error() && {
        assert(!has_value());
        return std::get<1>(std::move(v_));
    }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, E> v_;
};

// A variant cannot hold void, so success is a flag here and err_ stays empty until something
// fails.
template <class E>
class [[nodiscard]] Expected<void, E> {
public:
    Expected() = default;
    template <class G>
    Expected(Unexpected<G> u) : err_(E(std::move(u.error))), failed_(true) {}

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    void value() const { assert(has_value()); }
    const E& error() const {
        assert(failed_);
        return err_;
    }

private:
    E err_{};
    bool failed_ = false;
};

// The error every layer can fall back to: a short upper-case code and a message.
struct Error {
    std::string code;
    std::string message;
    std::string name{}; // the JavaScript Error's name where a module gives one; empty: "Error"
};

template <class T>
using Result = Expected<T, Error>;

} // namespace tarn
