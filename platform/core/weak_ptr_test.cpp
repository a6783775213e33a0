/*
 * Checks that weak references read null once their owner is destroyed or its factory invalidates
 * them, that a factory in a base class can hand out references to the derived type, and that
 * reading from a foreign thread trips the sequence check.
 */
#include "core/weak_ptr.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/scheduler.h"

using namespace tarn;

namespace {
struct Base {
    virtual ~Base() = default;
    int value = 1;
    WeakPtrFactory<Base> weakFactory{this};
};
struct Derived : Base {
    int extra = 2;
};
} // namespace

TEST(WeakPtr, ReadsNullOnceTheOwnerIsGone) {
    VirtualClock clock;
    ScopedMainQueue use(clock);
    auto owner = std::make_unique<Base>();
    WeakPtr<Base> weak = owner->weakFactory.getWeakPtr();
    WeakPtr<Base> copy = weak;
    int ran = 0, reached = 0;
    onMain([weak, &ran, &reached] {
        ++ran;
        if (Base* b = weak.get()) reached += b->value;
    });
    EXPECT_EQ(weak.get(), owner.get());
    EXPECT_EQ(copy->value, 1);
    EXPECT_TRUE(owner->weakFactory.hasWeakPtrs());
    // The owner goes while the callback is still queued; runPending then runs it, so ran becomes 1
    // but reached stays 0.
    owner.reset();
    clock.runPending();
    EXPECT_EQ(weak.get(), nullptr);
    EXPECT_EQ(copy.get(), nullptr);
    EXPECT_FALSE(WeakPtr<Base>().get());
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(reached, 0);
}

TEST(WeakPtr, BaseFactoryHandsOutDerivedReferencesAndInvalidates) {
    Derived d;
    WeakPtr<Derived> weak = d.weakFactory.getWeakPtr(&d);
    WeakPtr<Base> asBase = weak;
    EXPECT_EQ(weak->extra, 2);
    EXPECT_EQ(asBase.get(), &d);
    d.weakFactory.invalidateWeakPtrs();
    EXPECT_EQ(weak.get(), nullptr);
    EXPECT_EQ(asBase.get(), nullptr);
    // Invalidating drops the old flag, so the next getWeakPtr makes a fresh one while earlier
    // references stay null.
    EXPECT_EQ(d.weakFactory.getWeakPtr().get(), &d); // new references work again
}

#if TARN_DCHECK_IS_ON()
TEST(WeakPtr, ReadOnAnotherSequenceThanTheOwnersFailsTheCheck) {
    int failures = 0;
    // The hook counts failures in place of the default handling, so the test can go on.
    ScopedCheckFailureHandlerForTesting hook([](void* n, std::string_view) { ++*static_cast<int*>(n); }, &failures);
    Base owner;
    WeakPtr<Base> weak = owner.weakFactory.getWeakPtr();
    EXPECT_TRUE(weak); // binds to this thread
    std::thread([weak] { (void)weak.get(); }).join();
    EXPECT_EQ(failures, 1);
}
#endif
