#include "comm/ftdprotocol/FTDCPackage.h"

#include "foundation/utility/FieldIterator.h"
#include "foundation/utility/Logger.h"

namespace {

unsigned int Read32(const unsigned char* p)
{
    return (static_cast<unsigned int>(p[0]) << 24) | (static_cast<unsigned int>(p[1]) << 16) |
           (static_cast<unsigned int>(p[2]) << 8) | static_cast<unsigned int>(p[3]);
}

unsigned short Read16(const unsigned char* p)
{
    return static_cast<unsigned short>((p[0] << 8) | p[1]);
}

void Write32(unsigned char* p, unsigned int v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

void Write16(unsigned char* p, unsigned short v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

}  // namespace

CFTDCPackage::CFTDCPackage()
    : m_nVersion(0),
      m_nChain(FTDC_CHAIN_LAST),
      m_nSequenceSeries(0),
      m_nTransactionId(0),
      m_nSequenceNumber(0),
      m_nFieldCount(0),
      m_nFTDCContentLength(0),
      m_nRequestId(0)
{
}

int CFTDCPackage::ValidPackage()
{
    const int length = Length();
    if (length < FTDC_HEADER_LENGTH) {
        return -1;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(m_pHead);
    m_nVersion = p[0];
    m_nChain = p[1];
    m_nSequenceSeries = Read16(p + 2);
    m_nTransactionId = Read32(p + 4);
    m_nSequenceNumber = Read32(p + 8);
    m_nFieldCount = Read16(p + 12);
    m_nFTDCContentLength = Read16(p + 14);
    m_nRequestId = Read32(p + 16);
    const int total = FTDC_HEADER_LENGTH + m_nFTDCContentLength;
    if (length < total) {
        return -1;
    }
    Pop(FTDC_HEADER_LENGTH);
    Truncate(m_nFTDCContentLength);
    return total;
}

int CFTDCPackage::MakePackage()
{
    const int body = Length();
    if (body > 0xFFFF) {
        return -1;
    }
    int count = 0;
    for (CFieldTypeIterator it(Address(), Address() + body); !it.IsEnd(); it.Next()) {
        count++;
    }
    unsigned char* p = reinterpret_cast<unsigned char*>(Push(FTDC_HEADER_LENGTH));
    if (p == nullptr) {
        return -1;
    }
    m_nFTDCContentLength = static_cast<unsigned short>(body);
    m_nFieldCount = static_cast<unsigned short>(count);
    p[0] = m_nVersion;
    p[1] = m_nChain;
    Write16(p + 2, m_nSequenceSeries);
    Write32(p + 4, m_nTransactionId);
    Write32(p + 8, m_nSequenceNumber);
    Write16(p + 12, m_nFieldCount);
    Write16(p + 14, m_nFTDCContentLength);
    Write32(p + 16, m_nRequestId);
    return 0;
}

void CFTDCPackage::PreparePackage(unsigned int tid, unsigned char chain, unsigned char version)
{
    AllocateMax();
    Truncate(0);
    m_nSequenceSeries = 0;
    m_nSequenceNumber = 0;
    m_nFieldCount = 0;
    m_nFTDCContentLength = 0;
    m_nRequestId = 0;
    m_nTransactionId = tid;
    m_nChain = chain;
    m_nVersion = version;
}

void CFTDCPackage::PrepareResponse(CFTDCPackage* request, unsigned int tid, unsigned char chain,
                                   unsigned char version)
{
    PreparePackage(tid, chain, version);
    m_nRequestId = request->m_nRequestId;
}

CFTDCPackage* CFTDCPackage::CreatePackage(int headerReserve)
{
    CFTDCPackage* package = new CFTDCPackage();
    package->ConstructAllocate(FTDC_PACKAGE_MAX_BODY, headerReserve);
    return package;
}

void CFTDCPackage::OutputHeader(CLogger* logger)
{
    logger->output(7, "\tFTDC PACKAGE HEADER\n");
    logger->output(7, "\tVersion[0X%02X],Chain[0X%02X],SequenceSeries[%d],", m_nVersion, m_nChain,
                   m_nSequenceSeries);
    logger->output(7, "TransactionId[0X%08X],SequenceNumber[%d]\n", m_nTransactionId,
                   static_cast<int>(m_nSequenceNumber));
    logger->output(7, "\tFieldCount[%d],FTDCContentLength[%d],RequestId[%d]\n", m_nFieldCount,
                   m_nFTDCContentLength, static_cast<int>(m_nRequestId));
}
