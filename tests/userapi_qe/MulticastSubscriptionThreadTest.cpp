// Subscriptions made on an application thread while the multicast receiver's thread filters
// the group's records, by instrument and by exchange: the filter sees each call whole, never
// a part of its list, and the tables the two threads share are reached only under their lock.
// Nothing else orders the application thread's calls before the receiver's reads here (the
// thread does nothing but the call, and is joined only once the filter has shown it), so under
// the thread sanitizer a table reached without the lock is reported. Each subscription kind's
// inverse call takes out of the filter the keys it names and no other.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/JoiningThreads.h"
#include "support/ThreadState.h"
#include "support/UserApiImplTestAccess.h"
#include "support/WaitFor.h"
#include "userapi_qe/LoopbackFeed.h"
#include "userapi_qe/LoopbackMulticastProbe.h"
#include "userapi_qe/MdReceiverTestUtil.h"
#include "userapi_qe/MulticastMDUserApiImplBase.h"
#include "userapi_qe/VemraFtdcUserApiImplBase.h"

namespace {

// The group's records: IF<digit> of exchange CF<digit>, numbered by round (LastPrice
// round * 10 + digit).
class CRounds
{
public:
    CRounds(CLoopbackFeed& feed, CMdRecordingSpi& spi) : m_feed(feed), m_spi(spi) {}

    // Sends the next round: a record of each instrument named by its digit, in that order.
    bool Send(const char* digits)
    {
        ++m_round;
        for (const char* digit = digits; *digit != '\0'; ++digit) {
            const std::string instrument = std::string("IF") + *digit;
            const std::string exchange = std::string("CF") + *digit;
            const std::string last = std::to_string(m_round * 10 + (*digit - '0'));
            if (!m_feed.Send("`1^" + instrument + "^" + last +
                             "^0^0^0^0^0^0^1^0^0^0^0^09:30:00^0^0^0^0^0^" + exchange +
                             "^0^0^0^0^20261213^~")) {
                return false;
            }
        }
        return true;
    }
    // Reads the records delivered since the last look.
    void Take()
    {
        const std::vector<CVemraFtdcDepthMarketDataField> depth = m_spi.Depth();
        for (; m_taken < depth.size(); ++m_taken) {
            const int number = static_cast<int>(depth[m_taken].LastPrice);
            m_delivered[number / 10] += depth[m_taken].InstrumentID + 2;
        }
    }
    // The digits of the instruments delivered of round, in order of delivery.
    std::string Delivered(int round) { return m_delivered[round]; }
    // The first round after `after` whose delivered digits pass, 0 when none.
    template <class TPass>
    int FirstAfter(int after, TPass pass)
    {
        for (auto it = m_delivered.upper_bound(after); it != m_delivered.end(); ++it) {
            if (pass(it->second)) {
                return it->first;
            }
        }
        return 0;
    }
    int Last() const { return m_round; }

private:
    CLoopbackFeed& m_feed;
    CMdRecordingSpi& m_spi;
    int m_round = 0;
    size_t m_taken = 0;
    std::map<int, std::string> m_delivered;
};

bool Has(const std::string& digits, char digit)
{
    return digits.find(digit) != std::string::npos;
}

// What each test here starts from: the object in multicast mode, recording what it delivers,
// its feed running, and the rounds the test sends on the group.
struct TGroup
{
    CMdRecordingSpi spi;
    CLoopbackFeed feed{CLoopbackFeed::MULTICAST_FEED};
    CRounds rounds{feed, spi};

    // The object made and its feed running, or what was not and why.
    ::testing::AssertionResult Start()
    {
        ::testing::AssertionResult ready = feed.Ready();
        if (!ready) {
            return ready;
        }
        feed.Make(&spi);
        return feed.Start();
    }
    CVemraFtdcUserApiImplBase* Api() const { return feed.Api(); }
};

// The calls of a kind, each given the digits of its list: IF<digit> or CF<digit>.
struct TCallKind
{
    const char* name;
    void (*subscribe)(CVemraFtdcUserApiImplBase* api, const char* digits);
    void (*unsubscribe)(CVemraFtdcUserApiImplBase* api, const char* digits);
};

template <int (CVemraFtdcUserApiImplBase::*call)(char**, int)>
void ByInstrument(CVemraFtdcUserApiImplBase* api, const char* digits)
{
    std::vector<std::string> names;
    for (const char* digit = digits; *digit != '\0'; ++digit) {
        names.push_back(std::string("IF") + *digit);
    }
    std::vector<char*> list;
    for (std::string& name : names) {
        list.push_back(&name[0]);
    }
    (api->*call)(list.data(), static_cast<int>(list.size()));
}

template <int (CVemraFtdcUserApiImplBase::*call)(CVemraFtdcExchangeField*, int)>
void ByExchange(CVemraFtdcUserApiImplBase* api, const char* digits)
{
    std::vector<CVemraFtdcExchangeField> list;
    for (const char* digit = digits; *digit != '\0'; ++digit) {
        CVemraFtdcExchangeField exchange;
        memset(&exchange, 0, sizeof(exchange));
        snprintf(exchange.ExchangeID, sizeof(exchange.ExchangeID), "CF%c", *digit);
        list.push_back(exchange);
    }
    (api->*call)(list.data(), static_cast<int>(list.size()));
}

typedef CVemraFtdcUserApiImplBase TApi;
const TCallKind kCallKinds[] = {
    {"instruments", ByInstrument<&TApi::SubscribeMarketData>,
     ByInstrument<&TApi::UnSubscribeMarketData>},
    {"exchanges", ByExchange<&TApi::SubscribeMarketDataByExchange>,
     ByExchange<&TApi::UnSubscribeMarketDataByExchange>},
};

TEST(MulticastSubscriptionThreads, CallsOfAnApplicationThreadReachTheFilterWhole)
{
    VEMRA_REQUIRE_LOOPBACK_MULTICAST();
    for (const TCallKind& kind : kCallKinds) {
        SCOPED_TRACE(std::string("subscriptions by ") + kind.name);
        TGroup group;
        ASSERT_TRUE(group.Start());
        CVemraFtdcUserApiImplBase* api = group.Api();
        CRounds& rounds = group.rounds;
        CJoiningThreads application;

        // Rounds of 1, 2, 3 go out while the application thread subscribes to the three in
        // one call, until the record of 1 has passed in two rounds: in the first of them the
        // other two have passed as well.
        application.Start([&] { kind.subscribe(api, "123"); });
        bool sent = true;
        int subscribed = 0;
        ASSERT_TRUE(WaitFor([&] {
            sent = sent && rounds.Send("123");
            rounds.Take();
            subscribed = rounds.FirstAfter(0, [](const std::string& d) { return Has(d, '1'); });
            return !sent ||
                   (subscribed != 0 && rounds.FirstAfter(subscribed, [](const std::string& d) {
                       return Has(d, '1');
                   }) != 0);
        })) << "1, subscribed with 2 and 3 in one call on an application thread, never passed "
               "the filter in two rounds of "
            << rounds.Last() << " sent";
        ASSERT_TRUE(sent) << "a record of round " << rounds.Last() << " could not be sent";
        application.JoinAll();
        ASSERT_EQ("123", rounds.Delivered(subscribed))
            << "the digits of the records delivered of round " << subscribed
            << ", the first in which 1 passed: 1, 2 and 3 were subscribed in one call";

        // Rounds of 1, 3 and then 2 go out while the application thread unsubscribes 1 and 3
        // in one call, until a round in which 2 passed and 1 did not: 3 did not either.
        const int before = rounds.Last();
        application.Start([&] { kind.unsubscribe(api, "13"); });
        int unsubscribed = 0;
        ASSERT_TRUE(WaitFor([&] {
            sent = sent && rounds.Send("132");
            rounds.Take();
            unsubscribed = rounds.FirstAfter(
                before, [](const std::string& d) { return Has(d, '2') && !Has(d, '1'); });
            return !sent || unsubscribed != 0;
        })) << "1, unsubscribed with 3 in one call on an application thread, still passed the "
               "filter in every round with 2 of "
            << rounds.Last() - before << " sent since";
        ASSERT_TRUE(sent) << "a record of round " << rounds.Last() << " could not be sent";
        application.JoinAll();
        EXPECT_EQ("2", rounds.Delivered(unsubscribed))
            << "the digits of the records delivered of round " << unsubscribed
            << ", the first in which 1 no longer passed: 1 and 3 were unsubscribed in one call";
    }
}

// The group lost after an application thread's call: the receiver's thread drops every
// subscription (the application subscribes again once the front announces the group anew),
// the call's whole list with them. The test learns that the application thread has ended
// from the kernel alone (its id passed without ordering, its task gone), so nothing but the
// subscriptions' lock orders the call before the drop: under the thread sanitizer a drop
// that reaches the tables without it is reported.
TEST(MulticastSubscriptionThreads, SubscriptionsOfAnEndedCallAreDroppedWithTheGroup)
{
    VEMRA_REQUIRE_LOOPBACK_MULTICAST();
    TGroup group;
    ASSERT_TRUE(group.Start());
    CVemraFtdcUserApiImplBase* api = group.Api();
    CRounds& rounds = group.rounds;
    CMulticastMDUserApiImplBase* receiver =
        CUserApiImplTestAccess::GetMulticastMDUserApiForTest(api);
    ASSERT_NE(nullptr, receiver) << "the multicast mode made no multicast receiver";
    CJoiningThreads application;

    std::atomic<pid_t> applicationId{0};
    application.Start([&] {
        ByInstrument<&TApi::SubscribeMarketData>(api, "123");
        applicationId.store(CurrentThreadId(), std::memory_order_relaxed);
    });
    ASSERT_TRUE(WaitFor([&] {
        const pid_t id = applicationId.load(std::memory_order_relaxed);
        return id != 0 && HasThreadEnded(id);
    })) << "the application thread's subscription call never ended";
    receiver->NotifyGroupStatus(nullptr, nullptr);
    ASSERT_TRUE(group.feed.Rejoin());
    application.JoinAll();

    // Rounds of 1, 2, 3 and 9 go out, 9 subscribed now, until 9 has passed: none of 1, 2
    // and 3 passed with it.
    ByInstrument<&TApi::SubscribeMarketData>(api, "9");
    bool sent = true;
    int passed = 0;
    ASSERT_TRUE(WaitFor([&] {
        sent = sent && rounds.Send("1239");
        rounds.Take();
        passed = rounds.FirstAfter(0, [](const std::string& d) { return Has(d, '9'); });
        return !sent || passed != 0;
    })) << "9, subscribed once the group was joined again, never passed the filter in "
        << rounds.Last() << " rounds sent";
    ASSERT_TRUE(sent) << "a record of round " << rounds.Last() << " could not be sent";
    EXPECT_EQ("9", rounds.Delivered(passed))
        << "the digits of the records delivered of round " << passed
        << ": 1, 2 and 3 were subscribed in a call that ended before the group was lost, "
           "which drops every subscription";
}

// A subscription kind as the application reaches it: the call that adds the keys of two
// records (IF1 and IF2, or their exchanges CF1 and CF2) to the filter and its inverse.
struct TSubscriptionKind
{
    const char* name;
    int (*subscribe)(CVemraFtdcUserApiImplBase* api, int count);
    int (*unsubscribe)(CVemraFtdcUserApiImplBase* api, int count);
};

void PrintTo(const TSubscriptionKind& kind, std::ostream* out)
{
    *out << kind.name;
}

char g_if1[] = "IF1";
char g_if2[] = "IF2";
char* g_instruments[] = {g_if1, g_if2};

CVemraFtdcExchangeField* Exchanges()
{
    static CVemraFtdcExchangeField exchanges[2];
    memset(exchanges, 0, sizeof(exchanges));
    strcpy(exchanges[0].ExchangeID, "CF1");
    strcpy(exchanges[1].ExchangeID, "CF2");
    return exchanges;
}

const TSubscriptionKind kSubscriptionKinds[] = {
    {"ByInstrument",
     [](CVemraFtdcUserApiImplBase* api, int n) {
         return api->SubscribeMarketData(g_instruments, n);
     },
     [](CVemraFtdcUserApiImplBase* api, int n) {
         return api->UnSubscribeMarketData(g_instruments, n);
     }},
    {"ByExchange",
     [](CVemraFtdcUserApiImplBase* api, int n) {
         return api->SubscribeMarketDataByExchange(Exchanges(), n);
     },
     [](CVemraFtdcUserApiImplBase* api, int n) {
         return api->UnSubscribeMarketDataByExchange(Exchanges(), n);
     }},
};

class MulticastSubscriptionUndo : public ::testing::TestWithParam<TSubscriptionKind>
{
};

// Both records pass once both keys are subscribed in one call; once the first key alone is
// unsubscribed by the inverse call, a round sent after it delivers the second record only.
TEST_P(MulticastSubscriptionUndo, TheInverseCallTakesOutWhatItNamesAndNothingElse)
{
    VEMRA_REQUIRE_LOOPBACK_MULTICAST();
    const TSubscriptionKind& kind = GetParam();
    TGroup group;
    ASSERT_TRUE(group.Start());
    CVemraFtdcUserApiImplBase* api = group.Api();
    CRounds& rounds = group.rounds;

    kind.subscribe(api, 2);
    bool sent = true;
    int both = 0;
    ASSERT_TRUE(WaitFor([&] {
        sent = sent && rounds.Send("12");
        rounds.Take();
        both = rounds.FirstAfter(0, [](const std::string& d) { return Has(d, '2'); });
        return !sent || both != 0;
    })) << kind.name
        << ": the record of IF2 (exchange CF2), subscribed with IF1 (CF1) in one "
        << "call, never passed the filter in " << rounds.Last() << " rounds sent";
    ASSERT_TRUE(sent) << "a record of round " << rounds.Last() << " could not be sent";
    ASSERT_EQ("12", rounds.Delivered(both))
        << kind.name << ": the digits delivered of round " << both
        << ", the first in which IF2 passed: IF1 and IF2 (CF1 and CF2) were subscribed together";

    kind.unsubscribe(api, 1);
    const int before = rounds.Last();
    int after = 0;
    ASSERT_TRUE(WaitFor([&] {
        sent = sent && rounds.Send("12");
        rounds.Take();
        after = rounds.FirstAfter(before, [](const std::string& d) { return Has(d, '2'); });
        return !sent || after != 0;
    })) << kind.name
        << ": the record of IF2 (CF2), still subscribed, never passed the filter "
        << "after IF1 (CF1) alone was unsubscribed, in " << rounds.Last() - before
        << " rounds sent since";
    ASSERT_TRUE(sent) << "a record of round " << rounds.Last() << " could not be sent";
    EXPECT_EQ("2", rounds.Delivered(after))
        << kind.name << ": the digits delivered of round " << after
        << ", sent after the inverse call named IF1 (CF1) alone: its record was still delivered, "
        << "or IF2's (CF2) was not";
}

INSTANTIATE_TEST_SUITE_P(Kinds, MulticastSubscriptionUndo, ::testing::ValuesIn(kSubscriptionKinds),
                         [](const ::testing::TestParamInfo<TSubscriptionKind>& info) {
                             return std::string(info.param.name);
                         });

// A null array with a count names no instrument: for the filter such a call of either kind
// changes nothing (the front still gets its empty package).
TEST(MulticastSubscriptionNull, ANullArrayWithACountLeavesTheFilterAsItWas)
{
    VEMRA_REQUIRE_LOOPBACK_MULTICAST();
    TGroup group;
    ASSERT_TRUE(group.Start());
    CVemraFtdcUserApiImplBase* api = group.Api();
    CRounds& rounds = group.rounds;

    api->SubscribeMarketData(g_instruments, 1);
    api->SubscribeMarketData(nullptr, 2);
    api->UnSubscribeMarketData(nullptr, 2);
    api->SubscribeMarketDataByExchange(nullptr, 0);
    bool sent = true;
    int delivered = 0;
    ASSERT_TRUE(WaitFor([&] {
        sent = sent && rounds.Send("12");
        rounds.Take();
        delivered = rounds.FirstAfter(0, [](const std::string& d) { return !d.empty(); });
        return !sent || delivered != 0;
    })) << "the record of IF1, subscribed before the calls with a null array, never passed the "
        << "filter in " << rounds.Last() << " rounds sent";
    ASSERT_TRUE(sent) << "a record of round " << rounds.Last() << " could not be sent";
    EXPECT_EQ("1", rounds.Delivered(delivered))
        << "the digits delivered of round " << delivered
        << ": IF1 alone was subscribed, and the calls with a null array named no instrument";
}

}  // namespace
