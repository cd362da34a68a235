// Packages outside the subscribed series reach the dispatch with series 0, except full
// depth market data (0xF101), which carries the low 16 bits of the header's RequestId as
// its series; the application still sees the record.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "foundation/event/SelectReactor.h"
#include "ftdfield/FTDFields.h"
#include "support/UserApiTestUtil.h"
#include "userapi_qe/TestPackage.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"

namespace {

// Notes the series each package is dispatched with, then dispatches it.
class CSeriesRecordingApi : public CVemraFtdcUserApiImpl
{
public:
    explicit CSeriesRecordingApi(const char* prefix)
        : CVemraFtdcUserApiImpl(prefix, new CSelectReactor(), false, false)
    {
    }
    void HandleResponse(CFTDCPackage* package, unsigned short series) override
    {
        dispatched.push_back(std::make_pair(package->GetTransactionId(), series));
        CVemraFtdcUserApiImpl::HandleResponse(package, series);
    }

    std::vector<std::pair<unsigned int, unsigned short>> dispatched;
};

class CDepthCountingSpi : public CRecordingSpi
{
public:
    int depth = 0;
    void OnRtnDepthMarketData(CVemraFtdcDepthMarketDataField*) override { depth++; }
};

}  // namespace

TEST(PackageRoutingTest, FullDepthTakesItsSeriesFromTheRequestId)
{
    struct
    {
        unsigned int tid;
        unsigned int requestId;
        unsigned short series;
    } cases[] = {
        {0xF101, 0x00010002, 2}, {0xF101, 0xFFFF0005, 5}, {0xF101, 0x0000FFFF, 0xFFFF},
        {0xF101, 0, 0},          {0xF001, 0x00010002, 0}, {0x8001, 0x00010002, 0},
    };
    std::string prefix = MakeTempPrefix();
    CSeriesRecordingApi* api = new CSeriesRecordingApi(prefix.c_str());
    CDepthCountingSpi spi;
    api->RegisterSpi(&spi);
    for (const auto& c : cases) {
        TTestPackage p = MakeTestPackage(c.tid, 'L', c.requestId);
        AddTestField<CFTDDepthMarketDataField>(
            p.get(), [](CFTDDepthMarketDataField& f) { strcpy(f.InstrumentID, "cu2501"); });
        api->dispatched.clear();
        EXPECT_EQ(0, api->HandlePackage(p.get(), nullptr));
        ASSERT_EQ(1u, api->dispatched.size()) << std::hex << c.tid;
        EXPECT_EQ(c.tid, api->dispatched[0].first);
        EXPECT_EQ(c.series, api->dispatched[0].second) << std::hex << c.tid << " " << c.requestId;
    }
    EXPECT_EQ(4, spi.depth);
    api->Release();
    std::filesystem::remove_all(prefix);
}
