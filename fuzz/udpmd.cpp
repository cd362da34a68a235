// Market-data datagrams. Input: records of {length u16 big-endian, datagram}. Each is read by the point-to-point UDP session (channel layer,
// heartbeat layer, record layer) into the UDP receiver, which turns depth records, requests
// for quote and login answers into callbacks, and by the multicast receiver's datagram
// reader (feed readiness, heartbeat, subscription filter). Both complete depth records
// from the user API's depth store, which the records keep updating.
#include <cstdint>

#include "FuzzSupport.h"
#include "VemraFtdcUserApi.h"
#include "foundation/event/SelectReactor.h"
#include "userapi_qe/MulticastMDUserApiImplBase.h"
#include "userapi_qe/UdpMDUserApiImplBase.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"
#include "userapi_qe/udpmdprotocol/UdpMDSession.h"

namespace {

class CCountingSpi : public CVemraFtdcUserSpi
{
public:
    void OnRtnDepthMarketData(CVemraFtdcDepthMarketDataField* record) override
    {
        FUZZ_CHECK(strnlen(record->InstrumentID, sizeof(record->InstrumentID)) <
                   sizeof(record->InstrumentID));
        FUZZ_CHECK(strnlen(record->ExchangeID, sizeof(record->ExchangeID)) <
                   sizeof(record->ExchangeID));
        ++depth;
    }
    void OnRtnForQuoteRsp(CVemraFtdcForQuoteRspField* record) override
    {
        FUZZ_CHECK(strnlen(record->InstrumentID, sizeof(record->InstrumentID)) <
                   sizeof(record->InstrumentID));
        ++quotes;
    }
    int depth = 0;
    int quotes = 0;
};

struct TReceivers
{
    TReceivers()
    {
        prefix = ScratchDirectory();
        api = static_cast<CVemraFtdcUserApiImpl*>(
            CVemraFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), false, false));
        api->RegisterSpi(&spi);
        udp = new CUdpMDUserApiImplBase(new CSelectReactor());
        udp->RegFtdcTcpUserApiImpl(api);
        multicast = new CMulticastMDUserApiImplBase(new CSelectReactor(), api);
        char if1[] = "IF1";
        char ih9[] = "ih9";
        char* instruments[] = {if1, ih9};
        multicast->SubscribeMarketData(instruments, 2);
    }
    std::string prefix;
    CVemraFtdcUserApiImpl* api;
    CCountingSpi spi;
    // Never released: they live as long as the fuzzer (their reactors never run).
    CUdpMDUserApiImplBase* udp;
    CMulticastMDUserApiImplBase* multicast;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TReceivers receivers;
    if (size > 100000) {
        return -1;
    }
    CFuzzReader input(data, size);
    CSelectReactor reactor;
    CFuzzChannel* channel = new CFuzzChannel(CT_PTOPUDP);
    CUdpMDSession session(&reactor, channel);
    session.RegisterPackageHandler(receivers.udp);

    while (input.Left() > 0) {
        const Bytes datagram = input.Take(input.U16());
        if (!datagram.empty()) {
            channel->AddInput(datagram.data(), datagram.size());
            session.HandleInput();
        }
        const bool truncated = datagram.size() > MC_RECV_BUFFER_SIZE;
        const size_t kept = truncated ? MC_RECV_BUFFER_SIZE : datagram.size();
        if (kept > 0) {
            memcpy(receivers.multicast->GetReceiveBuffer(), datagram.data(), kept);
        }
        receivers.multicast->HandleDatagram(static_cast<int>(kept), truncated);
    }
    return 0;
}
