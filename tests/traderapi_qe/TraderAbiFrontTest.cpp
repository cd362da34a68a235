// The trading library's binary interface against the loopback front, through the built
// shared library: every request slot of CVemraFtdcTraderApi makes the package of its row
// (the TID of the package type of the same name) arrive at the front with its request id,
// and every callback slot of CVemraFtdcTraderSpi that a package reports receives what that
// package carries (record, error record, request id, last flag).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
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
            const std::string name = kTraderCallbacks[call.slot - 1];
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
        ASSERT_TRUE(WaitSlot(1)) << "the connection was never reported";
        CVemraFtdcReqAuthenticateField auth = {};
        SetText(auth.UserID, "abi");
        SetText(auth.AuthCode, "DEMOAUTHCODE0001");
        ASSERT_EQ(0, m_api->ReqAuthenticate(&auth, 1));
        CVemraFtdcReqUserLoginField login = {};
        SetText(login.UserID, "abi");
        ASSERT_EQ(0, m_api->ReqUserLogin(&login, 2, 0, nullptr));
        ASSERT_TRUE(WaitSlot(4)) << "the authentication was never answered";
        ASSERT_TRUE(WaitSlot(5)) << "the login was never answered";
        m_application.Clear();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.clear();
    }
    // Waits (until the test's deadline) until slot has been called; on failure, names the
    // slot that never came and the callbacks that came instead. Each poll reads only the
    // calls seen since the last one.
    testing::AssertionResult WaitSlot(int slot)
    {
        size_t next = 0;
        const bool called = WaitFor([&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (; next < m_seen.size(); ++next) {
                if (m_seen[next].call.slot == slot) {
                    return true;
                }
            }
            return false;
        });
        if (called) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure()
               << SlotName(slot) << " was never called; called instead: " << Described(Seen());
    }
    static std::string SlotName(int slot)
    {
        const bool known = slot >= 1 && slot <= static_cast<int>(std::size(kTraderCallbacks));
        return std::string(known ? kTraderCallbacks[slot - 1] : "no callback") + " (slot " +
               std::to_string(slot) + ")";
    }
    static std::string Described(const std::vector<TSeen>& calls)
    {
        std::string text;
        for (const TSeen& seen : calls) {
            text += (text.empty() ? "" : ", ") + SlotName(seen.call.slot);
        }
        return text.empty() ? "nothing" : text;
    }
    std::vector<TSeen> Seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

    CRawVirtualObject m_application;
    std::mutex m_mutex;
    std::vector<TSeen> m_seen;
};

}  // namespace

TEST_F(TraderAbiFront, EveryRequestSlotSendsThePackageOfItsRow)
{
    alignas(16) static unsigned char record[4096];
    std::memset(record, 0, sizeof(record));
    int requests = 0;
    size_t next = 0;  // the front's packages read so far
    for (int slot = 1; slot <= 125; ++slot) {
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

TEST_F(TraderAbiFront, EveryCallbackSlotReceivesWhatItsPackageCarries)
{
    int delivered = 0;
    for (int slot = 4; slot <= 155; ++slot) {
        const std::string name = kTraderCallbacks[slot - 1];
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
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen.clear();
        }
        ASSERT_TRUE(m_front.SendPackage(package->tid, 0, 0, requestId, body));
        ASSERT_TRUE(WaitSlot(slot)) << "sent: the package of TID 0x" << std::hex << package->tid;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::vector<TSeen> seen = Seen();
        ASSERT_EQ(1u, seen.size()) << "one package, the callbacks: " << Described(seen);
        const TSeen& call = seen[0];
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
    EXPECT_EQ(152, delivered);
    // The connection callbacks: a lost connection reaches slot 2.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.clear();
    }
    m_front.DropConnection();
    ASSERT_TRUE(WaitSlot(2)) << "the lost connection was never reported";
}
