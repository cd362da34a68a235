// The trading library's binary interface against the loopback front, through the built
// shared library: every request slot of CVemraFtdcTraderApi makes the package of its row
// (the TID of the package type of the same name) arrive at the front with its request id,
// and every callback slot of CVemraFtdcTraderSpi that a package reports receives what that
// package carries (record, error record, request id, last flag).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "VemraFtdcTraderApi.h"
#include "support/SetText.h"
#include "support/TraderFrontScript.h"
#include "support/UserApiFront.h"
#include "support/UserApiTestUtil.h"
#include "support/WaitFor.h"
#include "traderapi_qe/RawVirtualObject.h"
#include "traderapi_qe/TraderInterfaceOrder.h"
#include "traderapi_qe/TraderLibraryTest.h"

namespace {

struct TTestPackage
{
    const char* name;
    uint32_t tid;
    int fieldCount;
    struct
    {
        uint16_t fid;
        int streamSize;
    } fields[12];
};

const TTestPackage kPackages[] = {
#include "TraderTestPackages.inc"
};

const TTestPackage* FindPackage(const std::string& name)
{
    for (const TTestPackage& package : kPackages) {
        if (name == package.name) {
            return &package;
        }
    }
    return nullptr;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

int32_t Low32(intptr_t word)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uintptr_t>(word)));
}

// The callback slots the test names, by their place in the interface order.
enum TCallbackSlot : int
{
    kOnFrontConnected = SlotOf(kTraderCallbacks, "OnFrontConnected"),
    kOnFrontDisconnected = SlotOf(kTraderCallbacks, "OnFrontDisconnected"),
    kOnRspAuthenticate = SlotOf(kTraderCallbacks, "OnRspAuthenticate"),
    kOnRspUserLogin = SlotOf(kTraderCallbacks, "OnRspUserLogin"),
    kLastCallback = static_cast<int>(std::size(kTraderCallbacks)),
};
const int kLastOperation = static_cast<int>(std::size(kTraderOperations));

// The name of a callback slot ("" outside the interface).
std::string CallbackName(int slot)
{
    return slot >= 1 && slot <= kLastCallback ? kTraderCallbacks[slot - 1] : "";
}

// What a callback saw, read during the call: the first byte of its record and the ErrorID of
// its error record (-1 for a null pointer).
struct TSeen
{
    RawCall call;
    int recordByte = -1;
    int errorId = -1;
};

class TraderAbiFront : public CTraderLibraryTest
{
protected:
    void SetUp() override
    {
        TCreateFtdcTraderApi create = nullptr;
        ASSERT_NO_FATAL_FAILURE(OpenLibrary(&create));
        m_script.SetQueryFreq(1000);
        m_script.Start();
        m_api = create(m_prefix.c_str());
        m_application.SetAnswer([this](const RawCall& call) {
            const std::string name = CallbackName(call.slot);
            TSeen seen{call};
            const void* record = nullptr;
            const void* info = nullptr;
            if (name == "OnRspError") {
                info = reinterpret_cast<const void*>(call.word[0]);
            } else if (StartsWith(name, "OnRsp") || StartsWith(name, "OnErrRtn")) {
                record = reinterpret_cast<const void*>(call.word[0]);
                info = reinterpret_cast<const void*>(call.word[1]);
            } else if (StartsWith(name, "OnRtn")) {
                record = reinterpret_cast<const void*>(call.word[0]);
            }
            if (record != nullptr) {
                seen.recordByte = *static_cast<const unsigned char*>(record);
            }
            if (info != nullptr) {
                std::memcpy(&seen.errorId, info, sizeof(int));
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen.push_back(seen);
            return intptr_t{0};
        });
        StartApi(m_application.As<CVemraFtdcTraderSpi>());
        ASSERT_TRUE(TakeCallback(kOnFrontConnected));
        CVemraFtdcReqAuthenticateField auth = {};
        SetText(auth.UserID, "abi");
        SetText(auth.AuthCode, "DEMOAUTHCODE0001");
        ASSERT_EQ(0, m_api->ReqAuthenticate(&auth, 1));
        ASSERT_TRUE(TakeCallback(kOnRspAuthenticate));
        CVemraFtdcReqUserLoginField login = {};
        SetText(login.UserID, "abi");
        ASSERT_EQ(0, m_api->ReqUserLogin(&login, 2, 0, nullptr));
        ASSERT_TRUE(TakeCallback(kOnRspUserLogin));
        m_application.Clear();
    }
    // Takes the next callback not taken yet, which must be on slot: waits for it until the
    // test's deadline, and fails as soon as a callback on another slot comes first, naming
    // both. Each poll reads only the callbacks seen since the last one.
    testing::AssertionResult TakeCallback(int slot, TSeen* taken = nullptr)
    {
        TSeen next;
        const bool came = WaitFor([&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_taken == m_seen.size()) {
                return false;
            }
            next = m_seen[m_taken++];
            return true;
        });
        if (!came) {
            return testing::AssertionFailure()
                   << "expected " << SlotName(slot) << " next; no callback came by the deadline";
        }
        if (next.call.slot != slot) {
            return testing::AssertionFailure() << "expected " << SlotName(slot) << " next; "
                                               << SlotName(next.call.slot) << " was called";
        }
        if (taken != nullptr) {
            *taken = next;
        }
        return testing::AssertionSuccess();
    }
    static std::string SlotName(int slot)
    {
        const std::string name = CallbackName(slot);
        return (name.empty() ? "no callback" : name) + " (slot " + std::to_string(slot) + ")";
    }

    CRawVirtualObject m_application;
    std::mutex m_mutex;
    std::vector<TSeen> m_seen;  // every callback, in call order
    size_t m_taken = 0;         // m_seen's callbacks taken by TakeCallback
};

}  // namespace

TEST_F(TraderAbiFront, EveryRequestSlotSendsThePackageOfItsRow)
{
    alignas(16) static unsigned char record[4096];
    std::memset(record, 0, sizeof(record));
    int requests = 0;
    size_t next = 0;  // the front's packages read so far
    for (int slot = 1; slot <= kLastOperation; ++slot) {
        const std::string name = kTraderOperations[slot - 1];
        if (!StartsWith(name, "Req")) {
            continue;
        }
        SCOPED_TRACE(name);
        ++requests;
        const TTestPackage* package = FindPackage(name);
        ASSERT_NE(nullptr, package);
        const int requestId = 500 + slot;
        intptr_t result = 0;
        // A query waits while the previous one is unanswered (-2).
        ASSERT_TRUE(WaitFor([&] {
            result =
                CallVirtualSlot(m_api, slot, reinterpret_cast<intptr_t>(record), requestId, 0, 0);
            return Low32(result) != -2;
        })) << "refused as outstanding until the deadline: the previous query was never answered";
        if (Low32(result) != 0) {
            // Refused: nothing to wait for; the next rows are checked all the same.
            ADD_FAILURE() << "refused with " << Low32(result);
            continue;
        }
        // Each poll reads only the packages that came since the last one.
        ASSERT_TRUE(WaitFor([&] {
            for (const TFrontPackage& sent : m_front.PackagesFrom(&next)) {
                if (sent.message.tid == package->tid &&
                    sent.message.requestId == static_cast<uint32_t>(requestId)) {
                    return true;
                }
            }
            return false;
        })) << "TID 0x"
            << std::hex << package->tid << " never reached the front";
    }
    EXPECT_EQ(112, requests);  // the 105 generated requests and the seven of the session core
}

// Every callback the front's packages make is taken in order: a package reaching another
// slot, or a second callback for one package, fails at the next take, naming the slot.
TEST_F(TraderAbiFront, EveryCallbackSlotReceivesWhatItsPackageCarries)
{
    int delivered = 0;
    for (int slot = kOnRspAuthenticate; slot <= kLastCallback; ++slot) {
        const std::string name = CallbackName(slot);
        SCOPED_TRACE(name);
        const TTestPackage* package = FindPackage(name.substr(2));
        ASSERT_NE(nullptr, package);
        const int errorId = 1000 + slot;
        const uint32_t requestId = 700 + static_cast<uint32_t>(slot);
        TFrontBytes body;
        for (int i = 0; i < package->fieldCount; ++i) {
            TFrontBytes content(static_cast<size_t>(package->fields[i].streamSize), 0x31);
            if (package->fields[i].fid == 0x0000) {
                content = TFrontBytes(85, 0);
                content[0] = static_cast<uint8_t>(errorId >> 24);
                content[1] = static_cast<uint8_t>(errorId >> 16);
                content[2] = static_cast<uint8_t>(errorId >> 8);
                content[3] = static_cast<uint8_t>(errorId);
                std::memcpy(&content[4], "E", 1);
            }
            TFrontBytes field = EncodeField(package->fields[i].fid, content);
            body.insert(body.end(), field.begin(), field.end());
        }
        ASSERT_TRUE(m_front.SendPackage(package->tid, 0, 0, requestId, body));
        TSeen call;
        ASSERT_TRUE(TakeCallback(slot, &call))
            << "sent: the package of TID 0x" << std::hex << package->tid;
        ++delivered;
        if (name == "OnRspError") {
            EXPECT_EQ(errorId, call.errorId);
            EXPECT_EQ(static_cast<int32_t>(requestId), Low32(call.call.word[1]));
            EXPECT_EQ(1, call.call.word[2] & 0xff);
        } else if (StartsWith(name, "OnRsp")) {
            EXPECT_EQ(0x31, call.recordByte);
            EXPECT_EQ(errorId, call.errorId);
            EXPECT_EQ(static_cast<int32_t>(requestId), Low32(call.call.word[2]));
            EXPECT_EQ(1, call.call.word[3] & 0xff);
        } else if (StartsWith(name, "OnErrRtn")) {
            EXPECT_EQ(0x31, call.recordByte);
            EXPECT_EQ(errorId, call.errorId);
        } else {
            EXPECT_EQ(0x31, call.recordByte);
        }
    }
    EXPECT_EQ(152, delivered);  // every callback but the three of the connection
    // The first callback after the connection is lost reports it.
    m_front.DropConnection();
    ASSERT_TRUE(TakeCallback(kOnFrontDisconnected)) << "after the front dropped the connection";
}
