// Market-data datagrams. Input: records of {length u16 big-endian, datagram}. Each is read by the
// point-to-point UDP session (channel layer, heartbeat layer, record layer) into the UDP receiver,
// which turns depth records, requests for quote and login answers into callbacks, and by the
// multicast receiver's datagram reader (feed readiness, heartbeat, subscription filter). Both
// complete depth records from the user API's depth store, which the records keep updating.
// Every record delivered is checked against a reading of the datagram of its own, from
// the record format: the request for quote's six texts, and of a depth record every
// member the text carries (the prices the store completes only when the text has them,
// the exchange only when not empty).
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "VemraFtdcUserApi.h"
#include "comm/ptopudpheartbeatprotocol/PTOPUdpHeartBeatSession.h"
#include "foundation/event/SelectReactor.h"
#include "userapi_qe/MulticastMDUserApiImplBase.h"
#include "userapi_qe/UdpMDUserApiImplBase.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"
#include "userapi_qe/udpmdprotocol/UdpMDSession.h"

namespace {

// The text-record format read on its own. After the lead byte come fields, each ended by
// '^'; the record ends at '~', a NUL or the end of the bytes, and a field it cuts short
// reads empty (a number 0), as does every field after it. A number whose first byte is
// 0xFF has no value (-1, a price DBL_MAX): the mark and its separator take two bytes.
// Numbers are read from their first 63 characters, texts from their first 511 and cut
// to the width of their member; a price strictly between -1e-9 and 1e-9 reads 0.
class CModelRecord
{
public:
    explicit CModelRecord(const Bytes& bytes) : m_bytes(bytes) {}

    template <size_t size>
    bool SameText(const char (&member)[size])
    {
        const std::string text = Field(511).substr(0, size - 1);
        return strnlen(member, size) == text.size() && text.compare(member) == 0;
    }
    // The text, or nothing to compare when it is empty (the store fills it).
    template <size_t size>
    bool SameTextWhenGiven(const char (&member)[size])
    {
        const std::string text = Field(511).substr(0, size - 1);
        return text.empty() || (strnlen(member, size) == text.size() && text.compare(member) == 0);
    }
    bool SameInt(int member)
    {
        if (NoValue()) {
            return member == -1;
        }
        return member == static_cast<int>(strtol(Field(63).c_str(), nullptr, 10));
    }
    bool SamePrice(double member) { return SameBits(member, Price()); }
    // The price, or nothing to compare when absent (the store fills it): without a value,
    // or of magnitude at most 1e-9 (1e-9 itself passes the near-zero rule but counts as
    // absent).
    bool SamePriceWhenGiven(double member)
    {
        const double price = Price();
        return price == DBL_MAX || std::fabs(price) <= 1e-9 || SameBits(member, price);
    }
    void Skip()
    {
        if (!NoValue()) {
            Field(63);
        }
    }

private:
    static bool SameBits(double a, double b) { return memcmp(&a, &b, sizeof(a)) == 0; }

    double Price()
    {
        if (NoValue()) {
            return DBL_MAX;
        }
        const double price = strtod(Field(63).c_str(), nullptr);
        return price > -1e-9 && price < 1e-9 ? 0.0 : price;
    }
    bool NoValue()
    {
        if (m_cut || m_at >= m_bytes.size() || m_bytes[m_at] != 0xFF) {
            return false;
        }
        m_at += 2;
        return true;
    }
    std::string Field(size_t look)
    {
        if (m_cut) {
            return std::string();
        }
        for (size_t end = m_at; end < m_bytes.size(); end++) {
            const uint8_t byte = m_bytes[end];
            if (byte == '^') {
                std::string text(m_bytes.begin() + static_cast<long>(m_at),
                                 m_bytes.begin() + static_cast<long>(end));
                m_at = end + 1;
                return text.substr(0, look);
            }
            if (byte == '~' || byte == 0) {
                break;
            }
        }
        m_cut = true;
        return std::string();
    }

    const Bytes& m_bytes;
    size_t m_at = 1;  // past the lead byte
    bool m_cut = false;
};

class CCheckingSpi : public CVemraFtdcUserSpi
{
public:
    void OnRtnDepthMarketData(CVemraFtdcDepthMarketDataField* r) override
    {
        FUZZ_CHECK(record != nullptr && !record->empty() && (*record)[0] == '`');
        CModelRecord m(*record);
        m.Skip();  // the feed's sequence number
        FUZZ_CHECK(m.SameText(r->InstrumentID));
        FUZZ_CHECK(m.SamePrice(r->LastPrice));
        FUZZ_CHECK(m.SamePriceWhenGiven(r->PreSettlementPrice));
        FUZZ_CHECK(m.SamePriceWhenGiven(r->PreClosePrice));
        FUZZ_CHECK(m.SamePrice(r->PreOpenInterest));
        FUZZ_CHECK(m.SamePrice(r->OpenPrice));
        FUZZ_CHECK(m.SamePrice(r->HighestPrice));
        FUZZ_CHECK(m.SamePrice(r->LowestPrice));
        FUZZ_CHECK(m.SameInt(r->Volume));
        FUZZ_CHECK(m.SamePrice(r->Turnover));
        FUZZ_CHECK(m.SamePrice(r->OpenInterest));
        FUZZ_CHECK(m.SamePrice(r->ClosePrice));
        FUZZ_CHECK(m.SamePrice(r->SettlementPrice));
        FUZZ_CHECK(m.SameText(r->UpdateTime));
        FUZZ_CHECK(m.SameInt(r->UpdateMillisec));
        FUZZ_CHECK(m.SamePrice(r->BidPrice1));
        FUZZ_CHECK(m.SameInt(r->BidVolume1));
        FUZZ_CHECK(m.SamePrice(r->AskPrice1));
        FUZZ_CHECK(m.SameInt(r->AskVolume1));
        FUZZ_CHECK(m.SameTextWhenGiven(r->ExchangeID));
        FUZZ_CHECK(m.SamePriceWhenGiven(r->UpperLimitPrice));
        FUZZ_CHECK(m.SamePriceWhenGiven(r->LowerLimitPrice));
        FUZZ_CHECK(m.SamePriceWhenGiven(r->PreDelta));
        FUZZ_CHECK(m.SamePriceWhenGiven(r->CurrDelta));
        FUZZ_CHECK(m.SameText(r->ActionDay));
        ++depth;
    }
    void OnRtnForQuoteRsp(CVemraFtdcForQuoteRspField* r) override
    {
        FUZZ_CHECK(record != nullptr && !record->empty() && (*record)[0] == '#');
        CModelRecord m(*record);
        FUZZ_CHECK(m.SameText(r->TradingDay));
        FUZZ_CHECK(m.SameText(r->InstrumentID));
        FUZZ_CHECK(m.SameText(r->ForQuoteSysID));
        FUZZ_CHECK(m.SameText(r->ForQuoteTime));
        FUZZ_CHECK(m.SameText(r->ActionDay));
        FUZZ_CHECK(m.SameText(r->ExchangeID));
        ++quotes;
    }
    // The bytes of the record being read (the datagram as the reader gets it).
    const Bytes* record = nullptr;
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
    CCheckingSpi spi;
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
            // A read takes the first PTOP_HEARTBEAT_RECEIVE_SIZE bytes of a datagram.
            const Bytes read(datagram.begin(),
                             datagram.begin() + std::min<long>(static_cast<long>(datagram.size()),
                                                               PTOP_HEARTBEAT_RECEIVE_SIZE));
            receivers.spi.record = &read;
            channel->AddInput(datagram.data(), datagram.size());
            session.HandleInput();
        }
        receivers.spi.record = &datagram;
        const bool truncated = datagram.size() > MC_RECV_BUFFER_SIZE;
        const size_t kept = truncated ? MC_RECV_BUFFER_SIZE : datagram.size();
        if (kept > 0) {
            memcpy(receivers.multicast->GetReceiveBuffer(), datagram.data(), kept);
        }
        receivers.multicast->HandleDatagram(static_cast<int>(kept), truncated);
        receivers.spi.record = nullptr;
    }
    return 0;
}
