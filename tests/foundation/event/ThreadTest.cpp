/*
 * Checks the thread base class's life cycle and the locking types that come with it. Each CThread
 * subclass overrides InitInstance, Run and ExitInstance; a test starts it with Create, waits with
 * Join, and then reads fields the new thread set. Death tests run an error thrown from Run, and an
 * unlock of a mutex not held, in a child process and match the report printed on standard error.
 * The CSemaphore and CRMutex tests use a second std::thread and a 20 ms pause to see that a Lock
 * blocks until the matching UnLock.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <csignal>
#include <thread>

#include "foundation/base/DesignError.h"
#include "foundation/base/RuntimeError.h"
#include "foundation/event/Mutex.h"
#include "foundation/event/Thread.h"

namespace {

// Records, on the new thread, which hooks ran and whether IsCurrentThread held inside
// InitInstance; init chooses InitInstance's result, so a false value shows whether Run is skipped.
class CRecordingThread : public CThread
{
public:
    explicit CRecordingThread(bool init) : m_init(init) {}
    bool InitInstance() override
    {
        m_currentInInit = IsCurrentThread();
        return m_init;
    }
    void Run() override { m_ran = true; }
    void ExitInstance() override { m_exited = true; }

    bool m_init;
    std::atomic<bool> m_ran{false};
    std::atomic<bool> m_exited{false};
    std::atomic<bool> m_currentInInit{false};
};

template <class TError>
class CThrowingThread : public CThread
{
public:
    // The message, file and line given here reappear verbatim in the report that the death tests
    // below match.
    void Run() override { throw new TError("Invalid Object", "src/foundation/x.cpp", 12); }
};

// Death tests see standard error only; the thread's lines go to standard output.
void ToStderr()
{
    // Affects only the death test's child process, since each EXPECT_EXIT block runs in a process
    // of its own.
    dup2(2, 1);
}

}  // namespace

TEST(ThreadTest, RunsInitRunAndExitOnItsOwnThread)
{
    CRecordingThread thread(true);
    EXPECT_FALSE(thread.IsCurrentThread());
    ASSERT_TRUE(thread.Create());
    ASSERT_TRUE(thread.Join());
    EXPECT_TRUE(thread.m_currentInInit);
    EXPECT_TRUE(thread.m_ran);
    EXPECT_TRUE(thread.m_exited);
    EXPECT_FALSE(thread.IsCurrentThread());
}

TEST(ThreadTest, InitInstanceFalseSkipsRunButNotExitInstance)
{
    CRecordingThread thread(false);
    ASSERT_TRUE(thread.Create());
    ASSERT_TRUE(thread.Join());
    EXPECT_FALSE(thread.m_ran);
    EXPECT_TRUE(thread.m_exited);
}

TEST(ThreadTest, JoinOfAThreadThatNeverStartedReturnsFalse)
{
    CRecordingThread thread(true);
    // The object keeps a started or joined state, so a second Join fails while a new Create is
    // still allowed.
    EXPECT_FALSE(thread.Join());
    ASSERT_TRUE(thread.Create());
    EXPECT_TRUE(thread.Join());
    EXPECT_FALSE(thread.Join());   // joined already
    ASSERT_TRUE(thread.Create());  // a joined thread object may start again
    EXPECT_TRUE(thread.Join());
}

TEST(ThreadTest, OwnThreadIdNamesTheNewThreadFromCreateOn)
{
    class CSelfThread : public CThread
    {
    public:
        void Run() override { self = pthread_self(); }
        pthread_t self{};
    } thread;
    ASSERT_TRUE(thread.Create());
    pthread_t seen = thread.GetOwnThreadId();  // the thread may not have run yet
    ASSERT_TRUE(thread.Join());
    // pthread_equal returns nonzero for equal ids, hence the comparison with 0.
    EXPECT_NE(0, pthread_equal(thread.self, seen));
}

TEST(ThreadDeathTest, DesignErrorInTheThreadPrintsItAndEndsTheProcessAbnormally)
{
    // The threadsafe style runs the death block in a freshly started copy of the test program, so
    // the thread starts in a process with no other test threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The process must end by abort after printing; reaching _exit(0) would be a normal exit and
    // fail the match.
    EXPECT_EXIT(
        {
            ToStderr();
            CThrowingThread<CDesignError> thread;
            thread.Create();
            thread.Join();
            _exit(0);  // not reached
        },
        testing::KilledBySignal(SIGABRT),
        "(^|\n)design error:\nInvalid Object\nin file src/foundation/x.cpp, line 12\n");
}

TEST(ThreadDeathTest, RuntimeErrorInTheThreadPrintsItAndEndsTheProcessAbnormally)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ToStderr();
            CThrowingThread<CRuntimeError> thread;
            thread.Create();
            thread.Join();
            _exit(0);
        },
        testing::KilledBySignal(SIGABRT),
        "(^|\n)runtime error:\nInvalid Object\nin file src/foundation/x.cpp, line 12\n");
}

TEST(SemaphoreTest, CountOneLetsOneLockThroughAndBlocksTheSecondUntilUnLock)
{
    CSemaphore semaphore(1);
    EXPECT_TRUE(semaphore.Lock());
    std::atomic<bool> second{false};
    std::thread waiter([&] {
        semaphore.Lock();
        second = true;
    });
    // The 20 ms pause gives the waiter time to reach its Lock before the check.
    usleep(20000);
    EXPECT_FALSE(second);
    // Seeded with -1 so that an unwritten count is told apart from the 1 expected.
    int count = -1;
    EXPECT_TRUE(semaphore.UnLock(&count));
    waiter.join();
    EXPECT_TRUE(second);
    EXPECT_EQ(1, count);
}

TEST(SemaphoreTest, UnLockWithoutWaiterLetsTheNextLockPass)
{
    CSemaphore semaphore(0);
    int count = 0;
    // With count 0 the first Lock would block; an UnLock with no waiter raises the count to 1,
    // which the next Lock takes.
    semaphore.UnLock(&count);
    EXPECT_EQ(1, count);
    EXPECT_TRUE(semaphore.Lock());  // would hang otherwise
}

TEST(RMutexTest, TakenTwiceNeedsTwoUnLocksBeforeAnotherThreadGetsIt)
{
    CRMutex mutex;
    mutex.Lock();
    mutex.Lock();
    std::atomic<bool> taken{false};
    std::thread other([&] {
        mutex.Lock();
        taken = true;
        mutex.UnLock();
    });
    // After one of the two UnLocks the mutex is still held once, so the other thread must still be
    // waiting 20 ms later.
    mutex.UnLock();
    usleep(20000);
    EXPECT_FALSE(taken);
    mutex.UnLock();
    other.join();
    EXPECT_TRUE(taken);
}

TEST(MutexDeathTest, UnlockingAMutexNotHeldIsAFatalDesignErrorOnLine111)
{
    // An error-checking mutex would be needed to see the failure for a plain mutex; a
    // recursive mutex reports EPERM when the caller does not own it.
    EXPECT_DEATH(
        {
            ToStderr();
            CRMutex mutex;
            mutex.UnLock();
        },
        "pthread_mutex_unlock: .*\n(.|\n)*DesignError:pthread_mutex_unlock in line 111 of file "
        ".*foundation/event/Mutex.h\n");
}
