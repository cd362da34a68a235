// The trading library's binary interface, position by position: each of the 125 operation
// slots of CVemraFtdcTraderApi reaches the user API operation of its row with its arguments
// and result unchanged, and each of the 155 callback slots of CVemraFtdcTraderSpi receives the
// user callback of its name with its arguments unchanged; no other user callback reaches the
// application.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "support/ConsoleCapture.h"
#include "traderapi_qe/FtdcTraderApiImpl.h"
#include "traderapi_qe/RawVirtualObject.h"
#include "traderapi_qe/TraderInterfaceOrder.h"

namespace {

// Maps each user API function name to its slot number through the VEMRA_SLOT entries of
// UserApiSlots.inc; a name listed twice keeps the later number.
std::map<std::string, int> UserApiSlots()
{
    std::map<std::string, int> slots;
#define VEMRA_SLOT(cls, fn, n) slots[#fn] = n;
#include "UserApiSlots.inc"
#undef VEMRA_SLOT
    return slots;
}

// The same name-to-slot map for the user callback interface, from UserSpiSlots.inc; the callback
// test walks it in the map's sorted name order.
std::map<std::string, int> UserSpiSlots()
{
    std::map<std::string, int> slots;
#define VEMRA_SLOT(cls, fn, n) slots[#fn] = n;
#include "UserSpiSlots.inc"
#undef VEMRA_SLOT
    return slots;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Keeps the low 32 bits of a word as a signed int, so an int argument or result is compared
// without its register's upper half: 0x00000001FFFFFFFE gives -2.
int32_t Low32(intptr_t word)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uintptr_t>(word)));
}

intptr_t Word(const void* pointer)
{
    return reinterpret_cast<intptr_t>(pointer);
}

// Zeroed memory large enough for any record, so that a slot reading its record reads zeros.
alignas(16) unsigned char gRecordA[4096];
// The callback test passes gRecordA as the record and gRecordB as the error record, so each can be
// checked where it lands.
alignas(16) unsigned char gRecordB[4096];

class TraderAbi : public ::testing::Test
{
protected:
    // Construction must make exactly one user API call, RegisterSpi, whose argument is the
    // callback base the callback test later drives as m_userSpi; Clear leaves each test only its
    // own calls.
    void SetUp() override
    {
        std::memset(gRecordA, 0, sizeof(gRecordA));
        std::memset(gRecordB, 0, sizeof(gRecordB));
        m_impl = new CFtdcTraderApiImpl(m_user.As<CVemraFtdcUserApi>(),
                                        m_login.As<CVemraUserLoginCall>());
        std::vector<RawCall> calls = m_user.Calls();
        EXPECT_EQ(1u, calls.size());
        // With no call recorded, m_userSpi stays null, and the failure is reported without reading
        // past the vector.
        m_userSpi = calls.empty() ? nullptr : reinterpret_cast<void*>(calls[0].word[0]);
        if (!calls.empty()) {
            EXPECT_EQ(m_userApiSlots.at("RegisterSpi"), calls[0].slot);
        }
        m_user.Clear();
    }
    // The operation test releases through slot 1 and then nulls m_impl, so the object is never
    // released twice.
    void TearDown() override
    {
        if (m_impl != nullptr) {
            m_impl->Release();
        }
    }

    CRawVirtualObject m_user;
    CRawVirtualObject m_login;
    CFtdcTraderApiImpl* m_impl = nullptr;
    void* m_userSpi = nullptr;
    std::map<std::string, int> m_userApiSlots = UserApiSlots();
};

}  // namespace

TEST_F(TraderAbi, TablesHaveTheirLengths)
{
    EXPECT_EQ(125u, sizeof(kTraderOperations) / sizeof(kTraderOperations[0]));
    EXPECT_EQ(155u, sizeof(kTraderCallbacks) / sizeof(kTraderCallbacks[0]));
}

TEST_F(TraderAbi, ConstructionRegistersTheCallbackBase)
{
    EXPECT_EQ(static_cast<CVemraFtdcUserSpi*>(m_impl), m_userSpi);
}

TEST_F(TraderAbi, EveryOperationSlotReachesTheOperationOfItsRow)
{
    // Each forwarded result names the user slot it came from: user slot 12 answers 5012.
    m_user.SetAnswer([](const RawCall& call) { return intptr_t{5000} + call.slot; });
    void* api = static_cast<CVemraFtdcTraderApi*>(m_impl);
    // Slot 1 is left out of the loop and called last, because it releases the object under test.
    for (int slot = 2; slot <= 125; ++slot) {
        const std::string name = kTraderOperations[slot - 1];
        SCOPED_TRACE(name);
        m_user.Clear();
        CConsoleCapture capturedOut;
        // Every slot gets the record first and 7000 + slot second, so a forwarded record pointer
        // and request id can each be recognised.
        intptr_t result = CallVirtualSlot(api, slot, Word(gRecordA), 7000 + slot, 0, 0);
        std::string printed = capturedOut.Take();
        std::vector<RawCall> calls = m_user.Calls();
        if (name == "RegisterSpi") {
            EXPECT_TRUE(calls.empty());
            // The first call registered the zeroed record as the callback object; this second call
            // registers a null pointer instead.
            CallVirtualSlot(api, slot, 0);
            continue;
        }
        if (name == "RegisterUserSystemInfo" || name == "SubmitUserSystemInfo") {
            // A zeroed record has length 0: refused before anything reaches the user API.
            EXPECT_TRUE(calls.empty());
            EXPECT_EQ(-1, Low32(result));
            EXPECT_EQ("Bad format user system info\n", printed);
            continue;
        }
        EXPECT_EQ("", printed);
        ASSERT_EQ(1u, calls.size());
        const int userSlot = m_userApiSlots.at(name);
        EXPECT_EQ(userSlot, calls[0].slot);
        // Operations with no arguments skip every argument check; those with one skip the request
        // id check.
        const bool noArguments = name == "Init" || name == "Join" || name == "GetTradingDay";
        const bool oneArgument =
            name == "GetFrontInfo" || StartsWith(name, "Register") || StartsWith(name, "Subscribe");
        // Only the low 32 bits of a Subscribe operation's first word are compared.
        if (StartsWith(name, "Subscribe")) {
            EXPECT_EQ(Low32(Word(gRecordA)), Low32(calls[0].word[0]));
        } else if (!noArguments) {
            EXPECT_EQ(Word(gRecordA), calls[0].word[0]);
        }
        if (!noArguments && !oneArgument) {
            EXPECT_EQ(7000 + slot, Low32(calls[0].word[1]));
        }
        // GetTradingDay's result is compared as a whole word, Join's and each request's in its low
        // 32 bits; other results are not checked.
        if (name == "GetTradingDay") {
            EXPECT_EQ(5000 + userSlot, result);
        } else if (name == "Join" || StartsWith(name, "Req")) {
            EXPECT_EQ(5000 + userSlot, Low32(result));
        }
    }
    m_user.Clear();
    // After slot 1 the user API must have seen exactly one Release call.
    CallVirtualSlot(api, 1);
    m_impl = nullptr;
    std::vector<RawCall> calls = m_user.Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(m_userApiSlots.at("Release"), calls[0].slot);
}

TEST_F(TraderAbi, ForwardedResultsComeBackUnchanged)
{
    // Negative answers from the user API must come back as they are, e.g. -3 from a query and -1
    // from an order insert.
    m_user.SetAnswer([](const RawCall&) { return intptr_t{-3}; });
    EXPECT_EQ(-3, m_impl->ReqQryOrder(reinterpret_cast<CVemraFtdcQryOrderField*>(gRecordA), 1));
    m_user.SetAnswer([](const RawCall&) { return intptr_t{-1}; });
    EXPECT_EQ(-1,
              m_impl->ReqOrderInsert(reinterpret_cast<CVemraFtdcInputOrderField*>(gRecordA), 2));
}

TEST_F(TraderAbi, EveryCallbackSlotReachesTheApplicationCallbackOfItsName)
{
    CRawVirtualObject application;
    void* api = static_cast<CVemraFtdcTraderApi*>(m_impl);
    // Slot 9 is called with the application object, which then records every callback the trading
    // object passes on.
    CallVirtualSlot(api, 9, Word(application.As<CVemraFtdcTraderSpi>()));
    std::map<std::string, int> traderSlots;
    for (int slot = 1; slot <= 155; ++slot) {
        traderSlots[kTraderCallbacks[slot - 1]] = slot;
    }
    int passedOn = 0;
    for (const auto& entry : UserSpiSlots()) {
        const std::string& name = entry.first;
        SCOPED_TRACE(name);
        application.Clear();
        // A request id of 40 plus the user slot differs for each callback, so a swapped id shows.
        const int requestId = 40 + entry.second;
        std::vector<intptr_t> words;
        if (name == "OnFrontConnected") {
        } else if (name == "OnFrontDisconnected" || name == "OnHeartBeatWarning") {
            words = {requestId};
        } else if (name == "OnRspError") {
            words = {Word(gRecordB), requestId, 1};
        } else if (StartsWith(name, "OnRsp")) {
            words = {Word(gRecordA), Word(gRecordB), requestId, 1};
        } else if (StartsWith(name, "OnErrRtn")) {
            words = {Word(gRecordA), Word(gRecordB)};
        } else {
            words = {Word(gRecordA)};
        }
        // Padding to four words lets every user callback be called the same way whatever its
        // argument count.
        words.resize(4, 0);
        CallVirtualSlot(m_userSpi, entry.second, words[0], words[1], words[2], words[3]);
        std::vector<RawCall> calls = application.Calls();
        auto trader = traderSlots.find(name);
        // A user callback without a trading callback of the same name must not reach the
        // application at all.
        if (trader == traderSlots.end()) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ++passedOn;
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(trader->second, calls[0].slot);
        if (name == "OnFrontDisconnected" || name == "OnHeartBeatWarning") {
            EXPECT_EQ(requestId, Low32(calls[0].word[0]));
        } else if (name == "OnRspError") {
            EXPECT_EQ(words[0], calls[0].word[0]);
            EXPECT_EQ(requestId, Low32(calls[0].word[1]));
            // The last flag is a bool, so only its low byte is compared; the word's other bytes
            // are not checked.
            EXPECT_EQ(1, calls[0].word[2] & 0xff);
        } else if (StartsWith(name, "OnRsp")) {
            EXPECT_EQ(words[0], calls[0].word[0]);
            EXPECT_EQ(words[1], calls[0].word[1]);
            EXPECT_EQ(requestId, Low32(calls[0].word[2]));
            EXPECT_EQ(1, calls[0].word[3] & 0xff);
        } else if (StartsWith(name, "OnErrRtn")) {
            EXPECT_EQ(words[0], calls[0].word[0]);
            EXPECT_EQ(words[1], calls[0].word[1]);
        } else if (name != "OnFrontConnected") {
            EXPECT_EQ(words[0], calls[0].word[0]);
        }
    }
    // Each of the 155 trading callbacks must have been reached by a user callback of its name.
    EXPECT_EQ(155, passedOn);
}
