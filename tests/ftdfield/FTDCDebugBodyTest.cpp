/*
 * Checks the debug dump of a package body: fields are appended to a CFieldSet, FTDC_DEBUG_BODY
 * walks them for a given tid into a capturing logger, and each test compares the whole captured
 * text. Which fields are written depends on the package definition found for the tid; fields it
 * does not list are skipped, an unknown tid gives a short message, and a damaged body ends the
 * walk while the end line is still written.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/utility/FieldSet.h"
#include "foundation/utility/Logger.h"
#include "ftdfield/FTDCDebugBody.h"
#include "ftdfield/FTDFields.h"
#include "support/CaptureLogger.h"

namespace {

class FTDCDebugBodyTest : public ::testing::Test
{
protected:
    // Reserves room for 4000 bytes, then truncates to zero length, so each test starts with an
    // empty body that can grow.
    FTDCDebugBodyTest()
    {
        m_body.ConstructAllocate(4000, 0);
        m_body.AllocateMax();
        m_body.Truncate(0);
    }

    // Appends record as a field of the body; a fatal failure when the body does not take it.
    template <class T>
    void Add(const T& record)
    {
        // A fatal assertion inside a helper only returns from the helper, so callers wrap Add in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(m_body.AddField(&T::m_Describe, &record))
            << "the body did not take a " << T::m_Describe.GetName() << " field";
    }

    std::string Dump(unsigned int tid)
    {
        // Every line of a dump is at level 7.
        CCaptureLogger logger(7, 4096);
        FTDC_DEBUG_BODY(tid, &m_body, &logger);
        return logger.m_text;
    }

    CFieldSet m_body;
};

const char kStart[] = "\tFTDC PACKAGE CONTENT START\n";
const char kEnd[] = "\tFTDC PACKAGE CONTENT END\n";

// Zeroes the record first so unused bytes of ErrorMsg are zero and the dump is exact.
CFTDRspInfoField Info(int id, const char* message)
{
    CFTDRspInfoField info;
    memset(&info, 0, sizeof(info));
    info.ErrorID = id;
    strcpy(info.ErrorMsg, message);
    return info;
}

// The middle bracket reads 2 beside the int ErrorID and 0 beside the text ErrorMsg.
const std::string kInfo42 =
    "\tFIELD [CFTDRspInfoField] START\n"
    "\t\t\t[ErrorID][2][42]\n"
    "\t\t\t[ErrorMsg][0][test]\n"
    "\tFIELD [CFTDRspInfoField] END\n";

}  // namespace

TEST_F(FTDCDebugBodyTest, UnknownTidWritesStartAndTheMissingDefineLineOnly)
{
    ASSERT_NO_FATAL_FAILURE(Add(Info(42, "test")));
    // An unknown tid gives the start line and the tid in eight hex digits, with no field and no
    // end line.
    EXPECT_EQ(std::string(kStart) + "\tCan't find package define [0x00000002]\n", Dump(0x0002));
}

TEST_F(FTDCDebugBodyTest, KnownPackageWritesEachListedField)
{
    ASSERT_NO_FATAL_FAILURE(Add(Info(42, "test")));
    EXPECT_EQ(kStart + kInfo42 + kEnd, Dump(0x0009));
}

TEST_F(FTDCDebugBodyTest, FieldsTheRowDoesNotListArePassedOver)
{
    CFTDDisseminationField dissemination;
    memset(&dissemination, 0, sizeof(dissemination));
    ASSERT_NO_FATAL_FAILURE(Add(dissemination));
    ASSERT_NO_FATAL_FAILURE(Add(Info(42, "test")));
    ASSERT_NO_FATAL_FAILURE(Add(dissemination));
    // Both dissemination records are passed over; only the listed field is written.
    EXPECT_EQ(kStart + kInfo42 + kEnd, Dump(0x0009));
}

TEST_F(FTDCDebugBodyTest, EveryListedFieldInBodyOrderWhateverItsOccurrenceLimits)
{
    // RspUserLogout lists one logout record and one error record, each 1..1: the body
    // holds two of each, error record first, and all four are written in body order.
    CFTDUserLogoutField logout;
    memset(&logout, 0, sizeof(logout));
    strcpy(logout.BrokerID, "9999");
    strcpy(logout.UserID, "u1");
    ASSERT_NO_FATAL_FAILURE(Add(Info(7, "no")));
    ASSERT_NO_FATAL_FAILURE(Add(logout));
    strcpy(logout.UserID, "u2");
    ASSERT_NO_FATAL_FAILURE(Add(logout));
    ASSERT_NO_FATAL_FAILURE(Add(Info(42, "test")));
    const std::string logoutU1 =
        "\tFIELD [CFTDUserLogoutField] START\n"
        "\t\t\t[BrokerID][0][9999]\n"
        "\t\t\t[UserID][0][u1]\n"
        "\tFIELD [CFTDUserLogoutField] END\n";
    const std::string logoutU2 =
        "\tFIELD [CFTDUserLogoutField] START\n"
        "\t\t\t[BrokerID][0][9999]\n"
        "\t\t\t[UserID][0][u2]\n"
        "\tFIELD [CFTDUserLogoutField] END\n";
    const std::string info7 =
        "\tFIELD [CFTDRspInfoField] START\n"
        "\t\t\t[ErrorID][2][7]\n"
        "\t\t\t[ErrorMsg][0][no]\n"
        "\tFIELD [CFTDRspInfoField] END\n";
    EXPECT_EQ(kStart + info7 + logoutU1 + logoutU2 + kInfo42 + kEnd, Dump(0x3003));
}

TEST_F(FTDCDebugBodyTest, TwoRowTidIsDumpedByItsLaterRow)
{
    // A received 0x8108 answer: the later row (a trading-notice query) lists neither field.
    CFTDParkedOrderActionField action;
    memset(&action, 0, sizeof(action));
    ASSERT_NO_FATAL_FAILURE(Add(action));
    ASSERT_NO_FATAL_FAILURE(Add(Info(0, "")));
    // Neither field is written, yet the start and end lines still are.
    EXPECT_EQ(std::string(kStart) + kEnd, Dump(0x8108));
}

TEST_F(FTDCDebugBodyTest, IncrementalMarketDataWithOnlyItsUpdateTime)
{
    CFTDMarketDataUpdateTimeField update;
    memset(&update, 0, sizeof(update));
    strcpy(update.UpdateTime, "09:30:00");
    update.UpdateMillisec = 500;
    strcpy(update.InstrumentID, "ag2412");
    ASSERT_NO_FATAL_FAILURE(Add(update));
    // Zeroed text members appear with empty brackets.
    EXPECT_EQ(std::string(kStart) +
                  "\tFIELD [CFTDMarketDataUpdateTimeField] START\n"
                  "\t\t\t[OldInstrumentID][0][]\n"
                  "\t\t\t[UpdateTime][0][09:30:00]\n"
                  "\t\t\t[UpdateMillisec][2][500]\n"
                  "\t\t\t[ActionDay][0][]\n"
                  "\t\t\t[InstrumentID][0][ag2412]\n"
                  "\tFIELD [CFTDMarketDataUpdateTimeField] END\n" +
                  kEnd,
              Dump(0xF103));
}

TEST_F(FTDCDebugBodyTest, DamagedBodyEndsTheWalkAndStillWritesEnd)
{
    ASSERT_NO_FATAL_FAILURE(Add(Info(42, "test")));
    // A second record that claims 85 bytes but brings 3.
    char* content = m_body.AllocField(0x0000, 3);
    ASSERT_NE(nullptr, content);
    memset(content, 0, 3);
    // The two bytes before the content are the big-endian length in the field header, rewritten to
    // claim 85.
    content[-2] = 0;
    content[-1] = 85;
    // The complete first field is still written and the end line follows.
    EXPECT_EQ(kStart + kInfo42 + kEnd, Dump(0x0009));
}
