// The generated interfaces keep the virtual-table order of their tables, carry no destructor
// slot and declare the signatures the facades and applications are compiled against.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "VemraFtdcTraderApi.h"
#include "VemraFtdcUserApi.h"
#include "userapi_qe/tables/VirtualSlot.h"

namespace {

// One virtual: its name, the slot VirtualSlot measures for it, and the slot its table states.
struct SlotRow
{
    const char* name;
    std::ptrdiff_t actual;
    std::ptrdiff_t expected;
};

// Turns each table row into a SlotRow holding the stringized name, the measured slot and the
// table's n. The bodies test expands UserApiSlots.inc with a different definition of this macro.
#define VEMRA_SLOT(cls, fn, n) {#fn, VirtualSlot(&cls::fn), n},
const SlotRow kUserApiSlots[] = {
#include "UserApiSlots.inc"
};
const SlotRow kUserSpiSlots[] = {
#include "UserSpiSlots.inc"
};
const SlotRow kTraderApiSlots[] = {
#include "TraderApiSlots.inc"
};
const SlotRow kTraderSpiSlots[] = {
#include "TraderSpiSlots.inc"
};
#undef VEMRA_SLOT

// N is the array length, deduced at compile time. Checking it against count catches a table that
// gained or lost rows, and each row must then sit at its stated slot.
template <size_t N>
void ExpectSlots(const SlotRow (&rows)[N], size_t count)
{
    EXPECT_EQ(count, N);
    for (const SlotRow& row : rows) {
        EXPECT_EQ(row.expected, row.actual) << row.name;
    }
}

// Interfaces without data, without a virtual destructor: only the virtual-table pointer.
template <class T>
void ExpectBareInterface()
{
    // These are static_asserts, so a violation fails the build rather than the test. With no data
    // and no virtual destructor, the object holds only the virtual-table pointer, hence the size
    // of one pointer.
    static_assert(std::is_polymorphic_v<T>);
    static_assert(!std::has_virtual_destructor_v<T>);
    static_assert(sizeof(T) == sizeof(void*));
}

}  // namespace

TEST(GeneratedInterface, InterfacesHaveNoDataAndNoVirtualDestructor)
{
    ExpectBareInterface<CVemraFtdcUserApi>();
    ExpectBareInterface<CVemraFtdcUserSpi>();
    ExpectBareInterface<CVemraFtdcTraderApi>();
    ExpectBareInterface<CVemraFtdcTraderSpi>();
    // The API interfaces stay abstract, so only implementations can be created.
    static_assert(std::is_abstract_v<CVemraFtdcUserApi>);
    static_assert(std::is_abstract_v<CVemraFtdcTraderApi>);
    // Every callback has a default body, so an object overriding none can be made.
    static_assert(!std::is_abstract_v<CVemraFtdcUserSpi>);
    static_assert(!std::is_abstract_v<CVemraFtdcTraderSpi>);
}

TEST(GeneratedInterface, EveryVirtualSitsAtItsTableSlot)
{
    // Each count equals the highest slot KnownSlots expects for that interface: 429, 477, 125 and
    // 155. This fits slots numbered from 1, with Release at 1.
    ExpectSlots(kUserApiSlots, 429);
    ExpectSlots(kUserSpiSlots, 477);
    ExpectSlots(kTraderApiSlots, 125);
    ExpectSlots(kTraderSpiSlots, 155);
}

// Slots read from the written interface orders, independent of the tables.
TEST(GeneratedInterface, KnownSlots)
{
    // The expected slots are hand-written numbers, so a table that shifted every slot together
    // would still fail here.
    const SlotRow rows[] = {
        {"UserApi::Release", VirtualSlot(&CVemraFtdcUserApi::Release), 1},
        {"UserApi::SubscribeMarketData", VirtualSlot(&CVemraFtdcUserApi::SubscribeMarketData), 10},
        {"UserApi::ReqUserLogin", VirtualSlot(&CVemraFtdcUserApi::ReqUserLogin), 20},
        {"UserApi::ReqUserPasswordUpdate", VirtualSlot(&CVemraFtdcUserApi::ReqUserPasswordUpdate),
         26},
        {"UserApi::ReqOrderInsert", VirtualSlot(&CVemraFtdcUserApi::ReqOrderInsert), 35},
        {"UserApi::ReqInsProduct", VirtualSlot(&CVemraFtdcUserApi::ReqInsProduct), 58},
        {"UserApi::ReqDelInvestor", VirtualSlot(&CVemraFtdcUserApi::ReqDelInvestor), 98},
        {"UserApi::ReqQryOrder", VirtualSlot(&CVemraFtdcUserApi::ReqQryOrder), 251},
        {"UserApi::ReqUserLogout", VirtualSlot(&CVemraFtdcUserApi::ReqUserLogout), 23},
        {"UserApi::ReqQryMulticastInstrument",
         VirtualSlot(&CVemraFtdcUserApi::ReqQryMulticastInstrument), 343},
        {"UserApi::ReqFromBankToFutureByFuture",
         VirtualSlot(&CVemraFtdcUserApi::ReqFromBankToFutureByFuture), 371},
        {"UserApi::ReqQueryBankAccountMoneyByFuture",
         VirtualSlot(&CVemraFtdcUserApi::ReqQueryBankAccountMoneyByFuture), 377},
        {"UserApi::ReqDelInvestorPortfMarginModel",
         VirtualSlot(&CVemraFtdcUserApi::ReqDelInvestorPortfMarginModel), 429},
        {"UserSpi::OnFrontConnected", VirtualSlot(&CVemraFtdcUserSpi::OnFrontConnected), 1},
        {"UserSpi::OnRspUserLogin", VirtualSlot(&CVemraFtdcUserSpi::OnRspUserLogin), 7},
        {"UserSpi::OnRspUserLogout", VirtualSlot(&CVemraFtdcUserSpi::OnRspUserLogout), 8},
        {"UserSpi::OnRspQryMulticastInstrument",
         VirtualSlot(&CVemraFtdcUserSpi::OnRspQryMulticastInstrument), 326},
        {"UserSpi::OnRspError", VirtualSlot(&CVemraFtdcUserSpi::OnRspError), 333},
        {"UserSpi::OnRspSubMarketData", VirtualSlot(&CVemraFtdcUserSpi::OnRspSubMarketData), 334},
        {"UserSpi::OnRspUnSubForQuoteRsp", VirtualSlot(&CVemraFtdcUserSpi::OnRspUnSubForQuoteRsp),
         339},
        {"UserSpi::OnRtnDepthMarketData", VirtualSlot(&CVemraFtdcUserSpi::OnRtnDepthMarketData),
         344},
        {"UserSpi::OnRtnForQuoteRsp", VirtualSlot(&CVemraFtdcUserSpi::OnRtnForQuoteRsp), 361},
        {"UserSpi::OnRspDelInvestorPortfMarginModel",
         VirtualSlot(&CVemraFtdcUserSpi::OnRspDelInvestorPortfMarginModel), 477},
        {"TraderApi::Release", VirtualSlot(&CVemraFtdcTraderApi::Release), 1},
        {"TraderApi::SubscribePrivateTopic",
         VirtualSlot(&CVemraFtdcTraderApi::SubscribePrivateTopic), 10},
        {"TraderApi::RegisterUserSystemInfo",
         VirtualSlot(&CVemraFtdcTraderApi::RegisterUserSystemInfo), 13},
        {"TraderApi::ReqUserLogin", VirtualSlot(&CVemraFtdcTraderApi::ReqUserLogin), 15},
        {"TraderApi::ReqOrderInsert", VirtualSlot(&CVemraFtdcTraderApi::ReqOrderInsert), 25},
        {"TraderApi::ReqFromBankToFutureByFuture",
         VirtualSlot(&CVemraFtdcTraderApi::ReqFromBankToFutureByFuture), 94},
        {"TraderApi::ReqQryInvestorPortfSetting",
         VirtualSlot(&CVemraFtdcTraderApi::ReqQryInvestorPortfSetting), 125},
        {"TraderSpi::OnRspAuthenticate", VirtualSlot(&CVemraFtdcTraderSpi::OnRspAuthenticate), 4},
        {"TraderSpi::OnRspError", VirtualSlot(&CVemraFtdcTraderSpi::OnRspError), 74},
        {"TraderSpi::OnRtnOrder", VirtualSlot(&CVemraFtdcTraderSpi::OnRtnOrder), 75},
        {"TraderSpi::OnRtnForQuoteRsp", VirtualSlot(&CVemraFtdcTraderSpi::OnRtnForQuoteRsp), 90},
        {"TraderSpi::OnRspQryInvestorPortfSetting",
         VirtualSlot(&CVemraFtdcTraderSpi::OnRspQryInvestorPortfSetting), 155},
    };
    for (const SlotRow& row : rows) {
        EXPECT_EQ(row.expected, row.actual) << row.name;
    }
}

// Signatures whose record type or parameter list does not follow a naming rule.
TEST(GeneratedInterface, Signatures)
{
    // The trader login takes three extra parameters after the request id, unlike the user API's
    // login below.
    static_assert(std::is_same_v<decltype(&CVemraFtdcTraderApi::ReqUserLogin),
                                 int (CVemraFtdcTraderApi::*)(CVemraFtdcReqUserLoginField*, int,
                                                              int, char*)>);
    static_assert(std::is_same_v<decltype(&CVemraFtdcUserApi::ReqUserLogin),
                                 int (CVemraFtdcUserApi::*)(CVemraFtdcReqUserLoginField*, int)>);
    static_assert(std::is_same_v<decltype(&CVemraFtdcTraderApi::RegisterSpi),
                                 void (CVemraFtdcTraderApi::*)(CVemraFtdcTraderSpi*)>);
    // The transfer query takes a header record and a body record before the request id.
    static_assert(
        std::is_same_v<decltype(&CVemraFtdcUserApi::ReqTransferQryBank),
                       int (CVemraFtdcUserApi::*)(CVemraFtdcTransferHeaderField*,
                                                  CVemraFtdcTransferQryBankReqField*, int)>);
    // ReqForceUserExit takes the ForceUserLogout record, not a record named after itself.
    static_assert(std::is_same_v<decltype(&CVemraFtdcUserApi::ReqForceUserExit),
                                 int (CVemraFtdcUserApi::*)(CVemraFtdcForceUserLogoutField*, int)>);
    static_assert(
        std::is_same_v<decltype(&CVemraFtdcUserApi::ReqQryForceClosePosition),
                       int (CVemraFtdcUserApi::*)(CVemraFtdcQryInvestorPositionField*, int)>);
    // The implementation declares this parameter as char*[]; an array parameter adjusts to char**,
    // so the member pointer has this type.
    static_assert(std::is_same_v<decltype(&CVemraFtdcUserApi::SubscribeMarketData),
                                 int (CVemraFtdcUserApi::*)(char**, int)>);
    static_assert(std::is_same_v<decltype(&CVemraFtdcUserApi::SubscribePrivateTopic),
                                 void (CVemraFtdcUserApi::*)(VEMRA_TE_RESUME_TYPE)>);
    static_assert(std::is_same_v<decltype(&CVemraFtdcUserApi::GetTradingDay),
                                 const char* (CVemraFtdcUserApi::*)()>);
    static_assert(std::is_same_v<decltype(&CVemraFtdcUserSpi::OnRspError),
                                 void (CVemraFtdcUserSpi::*)(CVemraFtdcRspInfoField*, int, bool)>);
    // OnRspVerifyApiKey has no record of its own, only response info, just like OnRspError.
    static_assert(std::is_same_v<decltype(&CVemraFtdcUserSpi::OnRspVerifyApiKey),
                                 void (CVemraFtdcUserSpi::*)(CVemraFtdcRspInfoField*, int, bool)>);
    static_assert(std::is_same_v<decltype(&CVemraFtdcUserSpi::OnRspAuthenticate),
                                 void (CVemraFtdcUserSpi::*)(CVemraFtdcRspAuthenticateField*,
                                                             CVemraFtdcRspInfoField*, int, bool)>);
    static_assert(std::is_same_v<decltype(&CVemraFtdcUserSpi::OnRspQryForceClosePosition),
                                 void (CVemraFtdcUserSpi::*)(CVemraFtdcInvestorPositionField*,
                                                             CVemraFtdcRspInfoField*, int, bool)>);
    static_assert(std::is_same_v<decltype(&CVemraFtdcUserSpi::OnRspQryParkedOrderAction),
                                 void (CVemraFtdcUserSpi::*)(CVemraFtdcParkedOrderActionField*,
                                                             CVemraFtdcRspInfoField*, int, bool)>);
    static_assert(std::is_same_v<decltype(&CVemraFtdcUserSpi::OnRtnOpenAccountByBank),
                                 void (CVemraFtdcUserSpi::*)(CVemraFtdcOpenAccountField*)>);
    static_assert(std::is_same_v<decltype(&CVemraFtdcUserSpi::OnErrRtnFutureSignIn),
                                 void (CVemraFtdcUserSpi::*)(CVemraFtdcFutureSignIOField*,
                                                             CVemraFtdcRspInfoField*)>);
    static_assert(std::is_same_v<decltype(&CVemraFtdcUserSpi::OnErrRtnOrderAction),
                                 void (CVemraFtdcUserSpi::*)(CVemraFtdcOrderActionField*,
                                                             CVemraFtdcRspInfoField*)>);
    static_assert(std::is_same_v<decltype(&CVemraFtdcUserSpi::OnRspOrderAction),
                                 void (CVemraFtdcUserSpi::*)(CVemraFtdcInputOrderActionField*,
                                                             CVemraFtdcRspInfoField*, int, bool)>);
    static_assert(std::is_same_v<decltype(&CVemraFtdcUserSpi::OnFrontDisconnected),
                                 void (CVemraFtdcUserSpi::*)(int)>);
    static_assert(std::is_same_v<decltype(&CVemraFtdcTraderSpi::OnRtnTrade),
                                 void (CVemraFtdcTraderSpi::*)(CVemraFtdcTradeField*)>);
    // Pins the numeric values of the resume types, which callers pass by value.
    EXPECT_EQ(0, VEMRA_TERT_RESTART);
    EXPECT_EQ(3, VEMRA_TERT_NONE);
}

// Callbacks without an override reach the empty default body.
TEST(GeneratedInterface, DefaultBodiesIgnoreTheirArguments)
{
    // Overrides only OnRtnOrder, so the count shows which calls reached the override.
    struct OnlyOrders : CVemraFtdcTraderSpi
    {
        int orders = 0;
        void OnRtnOrder(CVemraFtdcOrderField*) override { ++orders; }
    } spi;
    CVemraFtdcTraderSpi& base = spi;
    // Null pointers are passed deliberately; the test passes only if the default bodies leave
    // their arguments unread.
    base.OnRtnOrder(nullptr);
    base.OnRtnTrade(nullptr);
    base.OnRspError(nullptr, 7, true);
    // Only OnRtnOrder raised the count; OnRtnTrade and OnRspError reached their defaults.
    EXPECT_EQ(1, spi.orders);

    struct NoOverride : CVemraFtdcUserSpi
    {
    } user;
    // An SPI that overrides nothing can still be created and called through the base.
    static_cast<CVemraFtdcUserSpi&>(user).OnRspInsProduct(nullptr, nullptr, 1, true);
    static_cast<CVemraFtdcUserSpi&>(user).OnFrontDisconnected(0x1001);
}

// The generator refuses damaged tables, and the public headers' comments name only the
// callbacks and operations those headers declare (unit tests written in Python). Their report
// goes to this test's output, so a failure names the check that broke.
TEST(GeneratedInterface, GeneratorRefusesDamagedTables)
{
    // Without the source directory the script cannot be found, so the test is skipped rather than
    // failed.
    const char* source = std::getenv("VEMRA_SOURCE_DIR");
    if (source == nullptr) {
        GTEST_SKIP() << "VEMRA_SOURCE_DIR not set";
    }
    // The path is quoted so a directory containing spaces stays one argument. 2>&1 sends the
    // script's errors to this test's output.
    const std::string command =
        std::string("python3 \"") + source + "/tests/userapi_qe/tables/gen_userapi_test.py\" 2>&1";
    // std::system returns the shell's status, so a script that exits nonzero gives a nonzero
    // result and fails this check.
    EXPECT_EQ(0, std::system(command.c_str()));
}
