// Subscriptions made on an application thread while the multicast receiver's thread filters
// the group's records: the filter sees each call whole, never a part of its list, and the
// tables the two threads share are reached only under their lock. Nothing else orders the
// application thread's calls before the receiver's reads here (the thread does nothing but
// the call, and is joined only once the filter has shown it), so under the thread sanitizer
// a table reached without the lock is reported. Each subscription kind's inverse call takes out
// of the filter the keys it names and no other.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/JoiningThreads.h"
#include "support/WaitFor.h"
#include "userapi_qe/LoopbackFeed.h"
#include "userapi_qe/LoopbackMulticastProbe.h"
#include "userapi_qe/MdReceiverTestUtil.h"
#include "userapi_qe/VemraFtdcUserApiImplBase.h"

namespace {

// The group's records: IF<digit> of exchange EX<digit>, numbered by round (LastPrice round * 10
// + digit).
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
            const std::string last = std::to_string(m_round * 10 + (*digit - '0'));
            const std::string exchange = std::string("EX") + *digit;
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

TEST(MulticastSubscriptionThreads, CallsOfAnApplicationThreadReachTheFilterWhole)
{
    VEMRA_REQUIRE_LOOPBACK_MULTICAST();
    CMdRecordingSpi spi;
    CLoopbackFeed feed(CLoopbackFeed::MULTICAST_FEED);
    ASSERT_TRUE(feed.Ready());
    feed.Make(&spi);
    ASSERT_TRUE(feed.Start());
    CVemraFtdcUserApiImplBase* api = feed.Api();
    CJoiningThreads application;
    CRounds rounds(feed, spi);
    char if1[] = "IF1";
    char if2[] = "IF2";
    char if3[] = "IF3";
    char* three[] = {if1, if2, if3};
    char* firstAndLast[] = {if1, if3};

    // Rounds of IF1, IF2, IF3 go out while the application thread subscribes to the three in
    // one call, until IF1's record has passed in two rounds: in the first of them the other
    // two have passed as well.
    application.Start([&] { api->SubscribeMarketData(three, 3); });
    bool sent = true;
    int subscribed = 0;
    ASSERT_TRUE(WaitFor([&] {
        sent = sent && rounds.Send("123");
        rounds.Take();
        subscribed = rounds.FirstAfter(0, [](const std::string& d) { return Has(d, '1'); });
        return !sent || (subscribed != 0 && rounds.FirstAfter(subscribed, [](const std::string& d) {
            return Has(d, '1');
        }) != 0);
    })) << "IF1, subscribed with IF2 and IF3 in one call on an application thread, never passed "
           "the filter in two rounds of "
        << rounds.Last() << " sent";
    ASSERT_TRUE(sent) << "a record of round " << rounds.Last() << " could not be sent";
    application.JoinAll();
    ASSERT_EQ("123", rounds.Delivered(subscribed))
        << "the digits of the instruments delivered of round " << subscribed
        << ", the first in which IF1 passed: IF1, IF2 and IF3 were subscribed in one call";

    // Rounds of IF1, IF3 and then IF2 go out while the application thread unsubscribes IF1
    // and IF3 in one call, until a round in which IF2 passed and IF1 did not: IF3 did not
    // either.
    const int before = rounds.Last();
    application.Start([&] { api->UnSubscribeMarketData(firstAndLast, 2); });
    int unsubscribed = 0;
    ASSERT_TRUE(WaitFor([&] {
        sent = sent && rounds.Send("132");
        rounds.Take();
        unsubscribed = rounds.FirstAfter(
            before, [](const std::string& d) { return Has(d, '2') && !Has(d, '1'); });
        return !sent || unsubscribed != 0;
    })) << "IF1, unsubscribed with IF3 in one call on an application thread, still passed the "
           "filter in every round with IF2 of "
        << rounds.Last() - before << " sent since";
    ASSERT_TRUE(sent) << "a record of round " << rounds.Last() << " could not be sent";
    application.JoinAll();
    EXPECT_EQ("2", rounds.Delivered(unsubscribed))
        << "the digits of the instruments delivered of round " << unsubscribed
        << ", the first in which IF1 no longer passed: IF1 and IF3 were unsubscribed in one call";
}

// A subscription kind as the application reaches it: the call that adds the keys of two
// records (IF1 and IF2, or their exchanges EX1 and EX2) to the filter and its inverse.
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
    strcpy(exchanges[0].ExchangeID, "EX1");
    strcpy(exchanges[1].ExchangeID, "EX2");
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
    CMdRecordingSpi spi;
    CLoopbackFeed feed(CLoopbackFeed::MULTICAST_FEED);
    ASSERT_TRUE(feed.Ready());
    feed.Make(&spi);
    ASSERT_TRUE(feed.Start());
    CVemraFtdcUserApiImplBase* api = feed.Api();
    CRounds rounds(feed, spi);

    kind.subscribe(api, 2);
    bool sent = true;
    int both = 0;
    ASSERT_TRUE(WaitFor([&] {
        sent = sent && rounds.Send("12");
        rounds.Take();
        both = rounds.FirstAfter(0, [](const std::string& d) { return Has(d, '2'); });
        return !sent || both != 0;
    })) << kind.name
        << ": the record of IF2 (exchange EX2), subscribed with IF1 (EX1) in one "
        << "call, never passed the filter in " << rounds.Last() << " rounds sent";
    ASSERT_TRUE(sent) << "a record of round " << rounds.Last() << " could not be sent";
    ASSERT_EQ("12", rounds.Delivered(both))
        << kind.name << ": the digits delivered of round " << both
        << ", the first in which IF2 passed: IF1 and IF2 (EX1 and EX2) were subscribed together";

    kind.unsubscribe(api, 1);
    const int before = rounds.Last();
    int after = 0;
    ASSERT_TRUE(WaitFor([&] {
        sent = sent && rounds.Send("12");
        rounds.Take();
        after = rounds.FirstAfter(before, [](const std::string& d) { return Has(d, '2'); });
        return !sent || after != 0;
    })) << kind.name
        << ": the record of IF2 (EX2), still subscribed, never passed the filter "
        << "after IF1 (EX1) alone was unsubscribed, in " << rounds.Last() - before
        << " rounds sent since";
    ASSERT_TRUE(sent) << "a record of round " << rounds.Last() << " could not be sent";
    EXPECT_EQ("2", rounds.Delivered(after))
        << kind.name << ": the digits delivered of round " << after
        << ", sent after the inverse call named IF1 (EX1) alone: its record was still delivered, "
        << "or IF2's (EX2) was not";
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
    CMdRecordingSpi spi;
    CLoopbackFeed feed(CLoopbackFeed::MULTICAST_FEED);
    ASSERT_TRUE(feed.Ready());
    feed.Make(&spi);
    ASSERT_TRUE(feed.Start());
    CVemraFtdcUserApiImplBase* api = feed.Api();
    CRounds rounds(feed, spi);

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
