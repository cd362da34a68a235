/*
 * Checks the package-define table and the map that finds its rows by TID. The first test walks
 * every row of FTDPackageDefines and checks the rows' field-use counts, occurrence bounds and
 * distinct field descriptions against fixed totals. The second looks up chosen TIDs through the
 * global map and checks each row's uses. The third builds small maps over the start of the table.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

#include "foundation/utility/FieldDescribe.h"
#include "ftdfield/FTDCPackageDefineMap.h"
#include "ftdfield/FTDFields.h"
#include "ftdfield/PackageDefine.h"

namespace {

// Returns null for a TID the global map does not hold; the last checks of the second test rely on
// that.
const TPackageDefine* Row(unsigned int tid)
{
    return g_FTDCPackageDefineMap.Lookup(tid);
}

// The index is not checked: it must be below row->fieldUseCount, and callers pass only 0, 1 or 8
// on rows of 2 or 12 uses.
const CFieldDescribe* Use(const TPackageDefine* row, int index)
{
    return row->fieldUse[index].fieldDescribe;
}

}  // namespace

TEST(PackageDefineTest, TableHasItsRowsAndOccurrencePairs)
{
    std::map<int, int> useCounts;
    std::map<std::pair<int, int>, int> occurrences;
    std::set<const CFieldDescribe*> carried;
    int uses = 0;
    // The ASSERTs stop the test at the first null array or description, because the loop goes on
    // to dereference them.
    for (const TPackageDefine& row : FTDPackageDefines) {
        ASSERT_NE(nullptr, row.fieldUse);
        useCounts[row.fieldUseCount]++;
        for (int i = 0; i < row.fieldUseCount; i++) {
            const TFieldUse& use = row.fieldUse[i];
            ASSERT_NE(nullptr, use.fieldDescribe);
            EXPECT_EQ(use.fid, use.fieldDescribe->GetFieldID()) << std::hex << row.tid;
            occurrences[{use.minOccur, use.maxOccur}]++;
            carried.insert(use.fieldDescribe);
            uses++;
        }
    }
    EXPECT_EQ(970, FTD_PACKAGE_DEFINE_COUNT);
    // The rows hold 524 single uses, 445 pairs and one group of twelve: 524 + 445 + 1 = 970 rows
    // and 524 + 890 + 12 = 1426 uses.
    EXPECT_EQ((std::map<int, int>{{1, 524}, {2, 445}, {12, 1}}), useCounts);
    EXPECT_EQ(1426, uses);
    // The four bound pairs add up to 1201 + 13 + 78 + 134 = 1426, so every use has one of these
    // pairs.
    EXPECT_EQ((std::map<std::pair<int, int>, int>{
                  {{1, 1}, 1201}, {{0, 1}, 13}, {{1, 1000}, 78}, {{0, 1000}, 134}}),
              occurrences);
    // The set ignores repeats, so this counts distinct descriptions, not uses.
    EXPECT_EQ(471u - 34u, carried.size());
    EXPECT_EQ(0u, carried.count(&CFTDReqAuthenticateField::m_Describe));
    EXPECT_EQ(0u, carried.count(&CFTDQueryFreqField::m_Describe));
}

TEST(PackageDefineTest, MapHoldsEveryRowAndFindsTheLaterOfTwo)
{
    EXPECT_EQ(970, g_FTDCPackageDefineMap.GetCount());
    EXPECT_EQ(53, g_FTDCPackageDefineMap.GetBucketCount());
    struct TCase
    {
        unsigned int tid;
        const CFieldDescribe* first;
        int uses;
    };
    const TCase cases[] = {
        {0x8108, &CFTDQryTradingNoticeField::m_Describe, 1},
        {0x8109, &CFTDQryBrokerTradingParamsField::m_Describe, 1},
        {0x18038, &CFTDOpenAccountField::m_Describe, 1},
        {0x18039, &CFTDCancelAccountField::m_Describe, 1},
        {0x1803A, &CFTDChangeAccountField::m_Describe, 1},
        {0x4001, &CFTDInputOrderField::m_Describe, 2},
        {0x0001, &CFTDRspInfoField::m_Describe, 1},
        {0xF103, &CFTDMarketDataBaseField::m_Describe, 12},
        {0x3024, &CFTDUserSystemInfoField::m_Describe, 1},
        {0x80A9, &CFTDQrySecAgentTradeInfoField::m_Describe, 1},
    };
    for (const TCase& c : cases) {
        const TPackageDefine* row = Row(c.tid);
        ASSERT_NE(nullptr, row) << std::hex << c.tid;
        EXPECT_EQ(c.tid, row->tid);
        EXPECT_EQ(c.uses, row->fieldUseCount) << std::hex << c.tid;
        EXPECT_EQ(c.first, Use(row, 0)) << std::hex << c.tid;
    }
    EXPECT_EQ(&CFTDRspInfoField::m_Describe, Use(Row(0x4001), 1));
    EXPECT_EQ(1, Row(0x4001)->fieldUse[1].minOccur);
    EXPECT_EQ(&CFTDMarketDataUpdateTimeField::m_Describe, Use(Row(0xF103), 8));
    EXPECT_EQ(1, Row(0xF103)->fieldUse[8].minOccur);
    EXPECT_EQ(nullptr, Row(0x0002));
    EXPECT_EQ(nullptr, Row(0xFFFFFFFFu));
}

TEST(PackageDefineTest, MapEntersOnlyTheRowsItIsGiven)
{
    // A count of zero or a negative count enters no rows.
    CFTDCPackageDefineMap none(FTDPackageDefines, 0);
    EXPECT_EQ(0, none.GetCount());
    EXPECT_EQ(nullptr, none.Lookup(FTDPackageDefines[0].tid));
    CFTDCPackageDefineMap negative(FTDPackageDefines, -1);
    EXPECT_EQ(0, negative.GetCount());

    // Only rows 0 and 1 are entered, so row 2's TID finds nothing, as long as it differs from
    // theirs.
    CFTDCPackageDefineMap two(FTDPackageDefines, 2);
    EXPECT_EQ(2, two.GetCount());
    EXPECT_EQ(&FTDPackageDefines[1], two.Lookup(FTDPackageDefines[1].tid));
    EXPECT_EQ(nullptr, two.Lookup(FTDPackageDefines[2].tid));
}
