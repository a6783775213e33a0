#pragma once
// Weak references to an object with one owner: a callback bound to an owner
// that may be gone does nothing instead of crashing.
//
//   class Thing {
//       void later() { onMain([weak = weakFactory_.getWeakPtr()] { if (auto* t = weak.get()) t->run(); }); }
//       WeakPtrFactory<Thing> weakFactory_{this}; // last member: invalidated first
//   };
//
// A WeakPtr may be copied and passed anywhere, but read (get) only on the
// sequence where its object is destroyed; Debug and sanitizer builds check
// that. Objects already owned through std::shared_ptr hand out std::weak_ptr
// instead; QObjects that Qt may delete behind us stay with QPointer inside
// the Qt backends.
#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>

#include "core/sequence_checker.h"

namespace tarn {

namespace detail {
class WeakFlag {
public:
    // Both bind the flag to the caller's sequence on first use.
    bool isValid() const {
        TARN_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_);
        return valid_.load(std::memory_order_acquire);
    }
    void invalidate() {
        TARN_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_);
        valid_.store(false, std::memory_order_release);
    }
    WeakFlag() { TARN_DETACH_FROM_SEQUENCE(sequence_); }

private:
    std::atomic<bool> valid_{true};
    TARN_SEQUENCE_CHECKER(sequence_);
};
} // namespace detail

template <class T>
class WeakPtrFactory;

template <class T>
class WeakPtr {
public:
    WeakPtr() = default;
    WeakPtr(std::nullptr_t) {}
    template <class U>
        requires std::is_convertible_v<U*, T*> WeakPtr(const WeakPtr<U>& other)
            : flag_(other.flag_), ptr_(other.ptr_) {}

        // The object, or null once it is gone.
        T* get() const { return flag_ && flag_->isValid() ? ptr_ : nullptr; }
        T* operator->() const { return get(); }
        T& operator*() const { return *get(); }
        explicit operator bool() const { return get() != nullptr; }
        void reset() {
            flag_.reset();
            ptr_ = nullptr;
        }

    private:
        template <class U>
        friend class WeakPtr;
        template <class U>
        friend class WeakPtrFactory;
        WeakPtr(std::shared_ptr<detail::WeakFlag> flag, T* ptr) : flag_(std::move(flag)), ptr_(ptr) {}

        std::shared_ptr<detail::WeakFlag> flag_;
        T* ptr_ = nullptr;
};

// Owned by the object it points to, as its last member so that weak
// references die before the rest of the object does.
template <class T>
class WeakPtrFactory {
public:
    explicit WeakPtrFactory(T* owner) : owner_(owner) {}
    ~WeakPtrFactory() { invalidateWeakPtrs(); }
    WeakPtrFactory(const WeakPtrFactory&) = delete;
    WeakPtrFactory& operator=(const WeakPtrFactory&) = delete;

    WeakPtr<T> getWeakPtr() const { return WeakPtr<T>(flag(), owner_); }
    // A reference typed as one of the owner's derived classes (a base class keeps the factory).
    template <class U>
        requires std::is_base_of_v<T, U> WeakPtr<U> getWeakPtr(U* self)
    const { return WeakPtr<U>(flag(), self); }

    // Every reference handed out so far reads null from now on.
    void invalidateWeakPtrs() {
        if (flag_) flag_->invalidate();
        flag_.reset();
    }
    bool hasWeakPtrs() const { return flag_ && flag_.use_count() > 1; }

private:
    const std::shared_ptr<detail::WeakFlag>& flag() const {
        if (!flag_) flag_ = std::make_shared<detail::WeakFlag>();
        return flag_;
    }

    T* owner_;
    mutable std::shared_ptr<detail::WeakFlag> flag_;
};

} // namespace tarn
