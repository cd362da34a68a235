// Subscription packaging: 34 instruments or 53 exchanges to a package, request id 0,
// ids cut at 80 characters, null entries empty, a failed send ends the call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/BodyPlace.h"
#include "userapi_qe/TestPackage.h"
#include "userapi_qe/VemraSubscriptionPackager.h"

namespace {

// Header values and body bytes copied at each send, so a later package built in the same package
// object cannot change what an earlier send recorded.
struct TSentPackage
{
    unsigned int tid;
    unsigned char chain;
    unsigned char version;
    unsigned int requestId;
    std::vector<unsigned char> body;
};

// Records every package handed to the send routine; fails from send number failAt on.
struct TRecorder
{
    CFTDCPackage* package;
    std::vector<TSentPackage> sent;
    // Far above the three sends any test here makes, so every send succeeds unless a test lowers
    // it.
    size_t failAt = 1000;
    int operator()()
    {
        // Counts the sends already recorded: failAt 1 lets the first send through and fails the
        // second, and failAt 0 fails the first.
        if (sent.size() >= failAt) {
            return -1;
        }
        // Address and Length cover the fields alone, since every expected body starts at a field
        // id and not at a package header.
        const unsigned char* b = reinterpret_cast<const unsigned char*>(package->Address());
        sent.push_back({package->GetTransactionId(), package->GetChain(), package->GetVersion(),
                        package->GetRequestId(),
                        std::vector<unsigned char>(b, b + package->Length())});
        return 0;
    }
};

struct TSubscriptionFixture : public ::testing::Test
{
    // Transaction id 0x9999, chain 'C' and request id 77 all differ from what the tests expect
    // ('L', 0x34, request id 0, the tid passed in), so the packager must set these header values
    // itself.
    TTestPackage package = MakeTestPackage(0x9999, 'C', 77);
    // Declared after package, so package is already made when its pointer is taken here.
    TRecorder recorder{package.get(), {}};
    int SendIds(unsigned int tid, char** ids, int count)
    {
        return CVemraSubscriptionPackager::SendInstruments(package.get(), tid, ids, count,
                                                           [this]() { return recorder(); });
    }
};

// Head bytes, then the text, then zeros zero bytes: Bytes({0x24, 0x41, 0x00, 0x70}, "", 112) is
// one empty 116-byte instrument field.
std::vector<unsigned char> Bytes(std::initializer_list<int> head, const std::string& text = "",
                                 size_t zeros = 0)
{
    std::vector<unsigned char> v(head.begin(), head.end());
    v.insert(v.end(), text.begin(), text.end());
    v.insert(v.end(), zeros, 0);
    return v;
}

TEST_F(TSubscriptionFixture, OneInstrumentFieldByteForByte)
{
    char id[] = "cu2501";
    char* ids[] = {id};
    EXPECT_EQ(0, SendIds(0x4401, ids, 1));
    ASSERT_EQ(1u, recorder.sent.size());
    const TSentPackage& s = recorder.sent[0];
    EXPECT_EQ(0x4401u, s.tid);
    EXPECT_EQ('L', s.chain);
    EXPECT_EQ(0x34, s.version);
    EXPECT_EQ(0u, s.requestId);
    // FID 0x2441, length 112; OldInstrumentID 31 zero bytes; InstrumentID 81 bytes.
    std::vector<unsigned char> expected = Bytes({0x24, 0x41, 0x00, 0x70});
    expected.insert(expected.end(), 31, 0);
    // Six characters and 75 zeros fill the 81 bytes, and 31 + 81 = 112 = 0x70 matches the length
    // in the field header.
    std::vector<unsigned char> id81 = Bytes({}, "cu2501", 75);
    expected.insert(expected.end(), id81.begin(), id81.end());
    EXPECT_TRUE(SameBody(expected, s.body));
}

TEST_F(TSubscriptionFixture, ThirtyFourInstrumentsToAPackage)
{
    struct
    {
        int count;
        std::vector<size_t> fields;
    } cases[] = {{34, {34}}, {35, {34, 1}}, {69, {34, 34, 1}}, {0, {0}}, {-3, {0}}};
    for (const auto& c : cases) {
        recorder.sent.clear();
        std::vector<std::string> names;
        std::vector<char*> ids;
        for (int i = 0; i < c.count; i++) {
            names.push_back("i" + std::to_string(i));
        }
        for (auto& n : names) {
            ids.push_back(&n[0]);
        }
        EXPECT_EQ(0, SendIds(0x440B, ids.data(), c.count)) << c.count;
        ASSERT_EQ(c.fields.size(), recorder.sent.size()) << c.count;
        for (size_t k = 0; k < c.fields.size(); k++) {
            EXPECT_EQ(0x440Bu, recorder.sent[k].tid);
            // Each instrument field is a 4-byte header and 112 bytes of data.
            EXPECT_EQ(c.fields[k] * 116, recorder.sent[k].body.size())
                << c.count << " package " << k;
        }
        if (c.count == 35) {
            // The 35th id opens the second package.
            EXPECT_EQ('i', recorder.sent[1].body[4 + 31]);
            EXPECT_EQ('3', recorder.sent[1].body[4 + 32]);
            EXPECT_EQ('4', recorder.sent[1].body[4 + 33]);
        }
    }
}

TEST_F(TSubscriptionFixture, LongIdsAreCutAndNullEntriesAreEmpty)
{
    std::string longId(90, 'y');
    // The 90 characters are cut to 80 and a NUL inside the 81-byte InstrumentID, and the null
    // entry becomes a field of zeros.
    char* ids[] = {&longId[0], nullptr};
    EXPECT_EQ(0, SendIds(0x4409, ids, 2));
    ASSERT_EQ(1u, recorder.sent.size());
    const std::vector<unsigned char>& b = recorder.sent[0].body;
    // Two fields of 116 bytes each.
    ASSERT_EQ(232u, b.size());
    EXPECT_EQ(std::string(80, 'y') + std::string(1, '\0'),
              std::string(b.begin() + 35, b.begin() + 116));
    // Offset 120 skips the first field (116) and the second field's 4-byte header, which leaves
    // only the null entry's 112 data bytes.
    EXPECT_EQ(std::vector<unsigned char>(112, 0),
              std::vector<unsigned char>(b.begin() + 120, b.end()));

    // A null array with a positive count: that many empty entries, nothing dereferenced.
    recorder.sent.clear();
    EXPECT_EQ(0, SendIds(0x4401, nullptr, 2));
    ASSERT_EQ(1u, recorder.sent.size());
    std::vector<unsigned char> empty = Bytes({0x24, 0x41, 0x00, 0x70}, "", 112);
    std::vector<unsigned char> two = empty;
    two.insert(two.end(), empty.begin(), empty.end());
    EXPECT_TRUE(SameBody(two, recorder.sent[0].body));
}

TEST_F(TSubscriptionFixture, AFailedSendEndsTheCall)
{
    std::vector<std::string> names(70, "x");
    std::vector<char*> ids;
    for (auto& n : names) {
        ids.push_back(&n[0]);
    }
    // 70 ids would need three packages (34, 34, 2), but the second send fails, so the call returns
    // -1 with one package recorded.
    recorder.failAt = 1;
    EXPECT_EQ(-1, SendIds(0x4401, ids.data(), 70));
    EXPECT_EQ(1u, recorder.sent.size());
    recorder.sent.clear();
    // With the first send failing, nothing is recorded and the failure is returned.
    recorder.failAt = 0;
    EXPECT_EQ(-1, SendIds(0x4401, ids.data(), 3));
    EXPECT_TRUE(recorder.sent.empty());
}

TEST_F(TSubscriptionFixture, ExchangesFiftyThreeToAPackage)
{
    // 54 entries are 53 for the first package and 1 for the second.
    std::vector<CVemraFtdcExchangeField> list(54);
    memset(list.data(), 0, list.size() * sizeof(list[0]));
    // Filled to its full size with no terminator, yet the expected field holds eight 'E' and a
    // NUL.
    memset(list[0].ExchangeID, 'E', sizeof(list[0].ExchangeID));  // unterminated
    memset(list[0].ExchangeName, 'N', sizeof(list[0].ExchangeName));
    list[0].ExchangeProperty = '1';
    auto send = [this]() { return recorder(); };
    EXPECT_EQ(
        0, CVemraSubscriptionPackager::SendExchanges(package.get(), 0x4405, list.data(), 54, send));
    ASSERT_EQ(2u, recorder.sent.size());
    // 75 = 4-byte header + 71 (0x47) = 9 for the id, 61 for the name and 1 for the property.
    EXPECT_EQ(53u * 75, recorder.sent[0].body.size());
    EXPECT_EQ(75u, recorder.sent[1].body.size());
    // FID 0x0001, length 71; ExchangeID 8 + NUL; ExchangeName 60 + NUL; property.
    std::vector<unsigned char> expected = Bytes({0x00, 0x01, 0x00, 0x47}, "EEEEEEEE", 1);
    std::vector<unsigned char> name = Bytes({}, std::string(60, 'N'), 1);
    expected.insert(expected.end(), name.begin(), name.end());
    expected.push_back('1');
    EXPECT_TRUE(SameBody(expected, std::vector<unsigned char>(recorder.sent[0].body.begin(),
                                                              recorder.sent[0].body.begin() + 75)));
    EXPECT_EQ(0u, recorder.sent[0].requestId);

    recorder.sent.clear();
    // A null list with count 1 gives one field of zeros.
    EXPECT_EQ(0,
              CVemraSubscriptionPackager::SendExchanges(package.get(), 0x4407, nullptr, 1, send));
    ASSERT_EQ(1u, recorder.sent.size());
    EXPECT_TRUE(SameBody(Bytes({0x00, 0x01, 0x00, 0x47}, "", 71), recorder.sent[0].body));
}

TEST_F(TSubscriptionFixture, MulticastChannelNoticeCarriesTheGroup)
{
    CFTDMulticastGroupInfoField group;
    memset(&group, 0, sizeof(group));
    strcpy(group.GroupIP, "239.1.2.3");
    // Expected big-endian as 00 00 12 34 after the 16 bytes of GroupIP, and 16 + 4 + 16 = 36 =
    // 0x24.
    group.GroupPort = 0x1234;
    strcpy(group.SourceIP, "10.0.0.1");
    EXPECT_EQ(0, CVemraSubscriptionPackager::SendMulticastChannelReady(
                     package.get(), &group, [this]() { return recorder(); }));
    ASSERT_EQ(1u, recorder.sent.size());
    // Fixed for this notice, whatever transaction id the fixture package was made with.
    EXPECT_EQ(0x3013u, recorder.sent[0].tid);
    std::vector<unsigned char> expected = Bytes({0x40, 0x17, 0x00, 0x24}, "239.1.2.3", 7);
    std::vector<unsigned char> rest = Bytes({0x00, 0x00, 0x12, 0x34}, "10.0.0.1", 8);
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_TRUE(SameBody(expected, recorder.sent[0].body));
}

}  // namespace

// The count a call is judged by is the count it sends, for every list length around many
// package edges: a count below it would let a call pass the judgement and then be refused
// part-way, one above it would refuse a list that fits.
TEST_F(TSubscriptionFixture, PackageCountsAreThePackagesSent)
{
#ifdef __SANITIZE_THREAD__
    // One thread only: the thread sanitizer has nothing to look at here, and the sweep's
    // quadratic encoding takes it 13 s to 3,000.
    const int kLongest = 1000;
#else
    const int kLongest = 3000;
#endif
    // All entries null, so every instrument is packaged empty and no names are needed for the
    // sweep.
    std::vector<char*> ids(kLongest, nullptr);
    std::vector<CVemraFtdcExchangeField> exchanges(kLongest);
    int sent = 0;
    // Counts the sends and never fails, so each call sends every package it needs.
    auto count = [&sent]() {
        sent++;
        return 0;
    };
    for (int n = 0; n <= kLongest; n++) {
        sent = 0;
        ASSERT_EQ(0, CVemraSubscriptionPackager::SendInstruments(package.get(), 0x4401, ids.data(),
                                                                 n, count));
        // The predicted count must equal the sends for every n from 0 to kLongest, zero included.
        ASSERT_EQ(sent, CVemraSubscriptionPackager::InstrumentPackages(n)) << n << " instruments";
        sent = 0;
        ASSERT_EQ(0, CVemraSubscriptionPackager::SendExchanges(package.get(), 0x4403,
                                                               exchanges.data(), n, count));
        ASSERT_EQ(sent, CVemraSubscriptionPackager::ExchangePackages(n)) << n << " exchanges";
    }
    // The figures the interface headers state: 4,173 packages of the largest size fit the
    // 16 MiB a session holds, 4,174 do not.
    EXPECT_EQ(4173, CVemraSubscriptionPackager::InstrumentPackages(141882));
    // 34 × 4173 = 141882 exactly, so one more instrument opens package 4174.
    EXPECT_EQ(4174, CVemraSubscriptionPackager::InstrumentPackages(141883));
    // 53 × 4173 = 221169, which puts the edge for exchanges one above it.
    EXPECT_EQ(4173, CVemraSubscriptionPackager::ExchangePackages(221169));
    EXPECT_EQ(4174, CVemraSubscriptionPackager::ExchangePackages(221170));
}
