// The send lock's wake. A reactor's try that fails while another thread holds the lock is
// paid by that thread's last release with one wake of the reactor: not by an inner
// release of a recursive hold, not before, never twice, and no release wakes when no try
// failed (the owed mark is cleared by the wake that pays it). A try after the release
// finds the lock free. The reactor is driven by hand: the test takes its pending wake
// after each step, so every wake is seen at the step that made it.
// The two orders of a try and a release are forced at the lock's seam: a try that comes
// after the release has read the owed mark and before it lets the mutex go must wait for
// the release (and then finds the lock free), and a release that comes after a try has
// failed and before the try marks its wake must wait for the mark (and then pays it).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "comm/protocol/SendLock.h"
#include "support/HandDrivenReactor.h"
#include "support/SendLockTestAccess.h"
#include "support/StepThread.h"
#include "support/WaitFor.h"

namespace {

// The test's thread plays the reactor's; holder is a request thread.
class SendLockTest : public ::testing::Test
{
protected:
    SendLockTest() { lock.SetReactor(&reactor); }

    // The holder takes (lets go of) the lock; a fatal failure when its step does not end.
    void HolderLock()
    {
        holder.Run([this] { lock.lock(); });
    }
    void HolderUnlock()
    {
        holder.Run([this] { lock.unlock(); });
    }

    CHandDrivenReactor reactor;
    CSendLock lock;
    CStepThread holder;
};

}  // namespace

TEST_F(SendLockTest, AFailedTryIsPaidByTheHoldersReleaseWithOneWake)
{
    ASSERT_NO_FATAL_FAILURE(HolderLock());
    EXPECT_FALSE(lock.TryOrWakeLater()) << "another thread holds the lock";
    EXPECT_FALSE(reactor.TakeWakeForTest()) << "woken before the holder let go";
    ASSERT_NO_FATAL_FAILURE(HolderUnlock());
    EXPECT_TRUE(reactor.TakeWakeForTest()) << "the failed try's wake was lost";
    EXPECT_FALSE(reactor.TakeWakeForTest()) << "woken twice";

    // A try after the release takes the lock; its own release owes nothing.
    ASSERT_TRUE(lock.TryOrWakeLater());
    lock.unlock();
    EXPECT_FALSE(reactor.TakeWakeForTest());
}

// Hold after hold, with and without a failed try: each release wakes exactly when a try
// failed during its hold, so the mark a wake paid is cleared and never pays for a later
// hold; two failed tries of one hold are paid by one wake.
TEST_F(SendLockTest, EachHoldWakesOnlyForTheTriesThatFailedDuringIt)
{
    const int kFailedTries[] = {1, 0, 0, 2, 1, 0, 1, 1, 0};
    int round = 0;
    for (int tries : kFailedTries) {
        SCOPED_TRACE(round++);
        ASSERT_NO_FATAL_FAILURE(HolderLock());
        for (int i = 0; i < tries; i++) {
            EXPECT_FALSE(lock.TryOrWakeLater());
        }
        EXPECT_FALSE(reactor.TakeWakeForTest()) << "woken while the lock is held";
        ASSERT_NO_FATAL_FAILURE(HolderUnlock());
        EXPECT_EQ(tries > 0, reactor.TakeWakeForTest());
        EXPECT_FALSE(reactor.TakeWakeForTest());
        ASSERT_TRUE(lock.TryOrWakeLater()) << "a try after the release";
        lock.unlock();
        EXPECT_FALSE(reactor.TakeWakeForTest());
    }
}

// A recursive hold: the inner release lets nothing go and wakes nobody (a try still
// fails after it); the outer one pays every try that failed during the whole hold.
TEST_F(SendLockTest, OnlyTheOutermostReleaseOfARecursiveHoldWakes)
{
    ASSERT_NO_FATAL_FAILURE(HolderLock());
    ASSERT_NO_FATAL_FAILURE(HolderLock());
    EXPECT_FALSE(lock.TryOrWakeLater());
    ASSERT_NO_FATAL_FAILURE(HolderUnlock());
    EXPECT_FALSE(reactor.TakeWakeForTest()) << "the inner release woke the reactor";
    EXPECT_FALSE(lock.TryOrWakeLater()) << "the inner release let the lock go";
    EXPECT_FALSE(reactor.TakeWakeForTest());
    ASSERT_NO_FATAL_FAILURE(HolderUnlock());
    EXPECT_TRUE(reactor.TakeWakeForTest()) << "the outer release did not wake the reactor";
    EXPECT_FALSE(reactor.TakeWakeForTest());
    ASSERT_TRUE(lock.TryOrWakeLater());
    lock.unlock();

    // A failed try only during the outer part of the hold (after the inner release) is
    // paid as well.
    ASSERT_NO_FATAL_FAILURE(HolderLock());
    ASSERT_NO_FATAL_FAILURE(HolderLock());
    ASSERT_NO_FATAL_FAILURE(HolderUnlock());
    EXPECT_FALSE(lock.TryOrWakeLater());
    EXPECT_FALSE(reactor.TakeWakeForTest());
    ASSERT_NO_FATAL_FAILURE(HolderUnlock());
    EXPECT_TRUE(reactor.TakeWakeForTest());

    // The next recursive hold with no failed try wakes nobody.
    ASSERT_NO_FATAL_FAILURE(HolderLock());
    ASSERT_NO_FATAL_FAILURE(HolderLock());
    ASSERT_NO_FATAL_FAILURE(HolderUnlock());
    ASSERT_NO_FATAL_FAILURE(HolderUnlock());
    EXPECT_FALSE(reactor.TakeWakeForTest()) << "the owed mark outlived its wake";
}

// No try failed: no release wakes, whoever held the lock, however deep.
TEST_F(SendLockTest, NoFailedTryNoWake)
{
    ASSERT_NO_FATAL_FAILURE(HolderLock());
    ASSERT_NO_FATAL_FAILURE(HolderUnlock());
    EXPECT_FALSE(reactor.TakeWakeForTest());
    // The reactor's own holds: a try while it holds the lock itself takes it again.
    lock.lock();
    ASSERT_TRUE(lock.TryOrWakeLater());
    lock.unlock();
    lock.unlock();
    EXPECT_FALSE(reactor.TakeWakeForTest());
    ASSERT_TRUE(lock.TryOrWakeLater());
    ASSERT_TRUE(lock.TryOrWakeLater());
    lock.unlock();
    lock.unlock();
    EXPECT_FALSE(reactor.TakeWakeForTest());
    // Taken back by another thread after the reactor's holds: still nothing owed.
    ASSERT_NO_FATAL_FAILURE(HolderLock());
    ASSERT_NO_FATAL_FAILURE(HolderUnlock());
    EXPECT_FALSE(reactor.TakeWakeForTest());
}

// A lock with no reactor: a failed try and the release that would pay it wake nobody
// and break nothing.
TEST(SendLockNoReactorTest, AFailedTryWithNoReactorIsForgotten)
{
    CSendLock lock;
    CStepThread holder;
    ASSERT_NO_FATAL_FAILURE(holder.Run([&] { lock.lock(); }));
    EXPECT_FALSE(lock.TryOrWakeLater());
    ASSERT_NO_FATAL_FAILURE(holder.Run([&] { lock.unlock(); }));
    ASSERT_TRUE(lock.TryOrWakeLater());
    lock.unlock();
}

// The try comes when the holder's last release has read the owed mark (none: no try
// failed yet) and has not let the mutex go. It must wait for the release and find the
// lock free; were the read and the let-go not ordered with the try, the try would fail
// there and owe a wake the release has already decided not to make.
TEST_F(SendLockTest, ATryBetweenTheReleasesReadAndItsLetGoWaitsAndFindsTheLockFree)
{
    const std::thread::id releaser = std::this_thread::get_id();
    CStepThread reactorThread;
    std::atomic<bool> tried{false};
    bool atSeam = false;
    bool triedAtSeam = false;
    lock.lock();
    {
        CSendLockTestAccess::CHook hook([&](CSendLock* which, int point) {
            if (which != &lock || point != CSendLockTestAccess::RELEASE ||
                std::this_thread::get_id() != releaser || atSeam) {
                return;
            }
            atSeam = true;
            reactorThread.Start([&] {
                tried = lock.TryOrWakeLater();
                if (tried) {
                    lock.unlock();
                }
            });
            // Either the try ended (it fell between the read and the let-go) or it
            // sleeps on the lock's order of a try and a release.
            ASSERT_TRUE(
                WaitFor([&] { return reactorThread.IsDone() || reactorThread.IsAsleepInStep(); }));
            triedAtSeam = reactorThread.IsDone();
        });
        // The hook asserts: a failure there stops the test here.
        ASSERT_NO_FATAL_FAILURE(lock.unlock());
        ASSERT_TRUE(reactorThread.WaitDone());
    }
    ASSERT_TRUE(atSeam) << "the release never reached the seam";
    const bool woken = reactor.TakeWakeForTest();
    EXPECT_FALSE(triedAtSeam) << "the try fell between the release's read of the owed mark and "
                                 "its let-go";
    EXPECT_TRUE(tried || woken) << "the try failed and nobody woke the reactor";
    EXPECT_TRUE(tried) << "the try that waited for the release did not find the lock free";
    EXPECT_FALSE(woken);
}

// The other order: the holder's last release comes when a try has failed and has not
// yet marked its wake owed. The release must wait for the mark and pay it; were they not
// ordered, the release would read no mark and let go, and the try's wake would be lost.
TEST_F(SendLockTest, AReleaseBetweenAFailedTryAndItsMarkWaitsAndPaysTheWake)
{
    const std::thread::id tryer = std::this_thread::get_id();
    bool atSeam = false;
    bool releasedAtSeam = false;
    ASSERT_NO_FATAL_FAILURE(HolderLock());
    bool tried = true;
    {
        CSendLockTestAccess::CHook hook([&](CSendLock* which, int point) {
            if (which != &lock || point != CSendLockTestAccess::TRY ||
                std::this_thread::get_id() != tryer || atSeam) {
                return;
            }
            atSeam = true;
            holder.Start([this] { lock.unlock(); });
            ASSERT_TRUE(WaitFor([&] { return holder.IsDone() || holder.IsAsleepInStep(); }));
            releasedAtSeam = holder.IsDone();
        });
        // The hook asserts: a failure there stops the test here.
        ASSERT_NO_FATAL_FAILURE(tried = lock.TryOrWakeLater());
        ASSERT_TRUE(holder.WaitDone());
    }
    ASSERT_TRUE(atSeam) << "the try never reached the seam";
    EXPECT_FALSE(tried);
    EXPECT_FALSE(releasedAtSeam) << "the release fell between the failed try and its mark";
    EXPECT_TRUE(reactor.TakeWakeForTest()) << "the failed try's wake was lost";
    EXPECT_FALSE(reactor.TakeWakeForTest());
    ASSERT_TRUE(lock.TryOrWakeLater());
    lock.unlock();
    EXPECT_FALSE(reactor.TakeWakeForTest());
}
