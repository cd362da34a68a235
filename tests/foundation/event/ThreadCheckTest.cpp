// The reactor's "its own thread only" operations: allowed before Create (from any thread),
// on the reactor's thread while it runs and, after Join, on a thread that is no other
// reactor's; from any other thread while it runs, and from another reactor's thread once
// it has ended (joined or not), they abort in builds with assertions (the sanitizer
// builds), before touching the reactor's lists.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>

#include "foundation/event/EventHandler.h"
#include "foundation/event/SelectReactor.h"
#include "support/ReactorCall.h"

namespace {

// Watches nothing, so registering it for I/O leaves every pass as it was.
class CIdleHandler : public CEventHandler
{
public:
    explicit CIdleHandler(CReactor* reactor) : CEventHandler(reactor) {}
    void GetIds(int* readId, int* writeId) override
    {
        *readId = 0;
        *writeId = 0;
    }
};

// Runs the operation in HandleEvent, so a SendEvent runs it on the reactor's thread.
class COperationHandler : public CIdleHandler
{
public:
    COperationHandler(CReactor* reactor, std::function<void(CReactor*, CEventHandler*)> operation)
        : CIdleHandler(reactor), m_operation(std::move(operation))
    {
    }
    int HandleEvent(int, unsigned int, void*) override
    {
        m_onReactorThread = m_reactor->IsCurrentThread();
        m_operation(m_reactor, this);
        return 1;
    }
    void Run() { m_operation(m_reactor, this); }

    std::function<void(CReactor*, CEventHandler*)> m_operation;
    bool m_onReactorThread = false;
};

struct TThreadRuleCase
{
    const char* name;
    std::function<void(CReactor*, CEventHandler*)> operation;
};

void PrintTo(const TThreadRuleCase& rule, std::ostream* out)
{
    *out << rule.name;
}

const TThreadRuleCase kCases[] = {
    {"RegisterIO", [](CReactor* reactor, CEventHandler* handler) { reactor->RegisterIO(handler); }},
    {"RemoveIO", [](CReactor* reactor, CEventHandler* handler) { reactor->RemoveIO(handler); }},
    {"SetTimer", [](CReactor*, CEventHandler* handler) { handler->SetTimer(7, 3600000); }},
    {"KillTimer", [](CReactor*, CEventHandler* handler) { handler->KillTimer(7); }},
    {"DispatchEvents", [](CReactor* reactor, CEventHandler*) { reactor->DispatchEvents(); }},
};

class ThreadRuleTest : public testing::TestWithParam<TThreadRuleCase>
{
};
using ThreadRuleDeathTest = ThreadRuleTest;

std::string CaseName(const testing::TestParamInfo<TThreadRuleCase>& info)
{
    return info.param.name;
}

}  // namespace

TEST_P(ThreadRuleTest, AllowedBeforeCreateOnTheReactorThreadAndAfterJoin)
{
    CSelectReactor reactor;
    COperationHandler handler(&reactor, GetParam().operation);
    handler.Run();  // before Create
    CSelectReactor other;
    ASSERT_TRUE(other.Create());
    RunOnReactorThread(&other, [&] { handler.Run(); });  // before Create, another reactor's thread
    other.Stop(255);
    ASSERT_TRUE(other.Join());
    ASSERT_TRUE(reactor.Create());
    EXPECT_EQ(1, handler.SendEvent(1, 0, nullptr));
    EXPECT_TRUE(handler.m_onReactorThread);
    reactor.Stop(255);
    ASSERT_TRUE(reactor.Join());
    handler.Run();  // after Join
}

TEST_P(ThreadRuleDeathTest, FromAnotherThreadWhileTheReactorRunsAborts)
{
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out of this build";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CSelectReactor reactor;
            COperationHandler handler(&reactor, GetParam().operation);
            reactor.Create();
            handler.Run();
        },
        "IsCallerAllowed");
#endif
}

// A thread still running that reaches an ended reactor (a connect thread sending its
// event once the API loop has ended) runs the operation on its own thread, beside the
// owner's teardown: caught whether the reactor has been joined yet or not.
TEST_P(ThreadRuleDeathTest, FromAnotherReactorsThreadOnceTheReactorEndedAborts)
{
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out of this build";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool joined : {false, true}) {
        SCOPED_TRACE(joined ? "joined" : "ended, not joined");
        EXPECT_DEATH(
            {
                CSelectReactor reactor;
                COperationHandler handler(&reactor, GetParam().operation);
                reactor.Create();
                reactor.Stop(0);  // returns once the loop has taken the stop
                if (joined) {
                    reactor.Join();
                }
                CSelectReactor other;
                other.Create();
                RunOnReactorThread(&other, [&] { handler.Run(); });
            },
            "IsCallerAllowed");
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(ReactorOperations, ThreadRuleTest, testing::ValuesIn(kCases), CaseName);
INSTANTIATE_TEST_SUITE_P(ReactorOperations, ThreadRuleDeathTest, testing::ValuesIn(kCases),
                         CaseName);
