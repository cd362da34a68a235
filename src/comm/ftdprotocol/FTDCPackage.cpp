/*
 * Encodes and decodes the fixed FTDC header, with every multi-byte field big-endian. Version sits
 * at offset 0, chain at 1, sequence series at 2, transaction id at 4, sequence number at 8, field
 * count at 12, content length at 14 and request id at 16. ValidPackage rejects a package whose
 * content is not fully present, then pops the header and narrows the window to the content.
 * MakePackage counts the body's fields, then pushes the header. PreparePackage and PrepareResponse
 * reset the header fields before a body is built. StampSequence rewrites the sequence fields
 * inside an already made package.
 */
#include "comm/ftdprotocol/FTDCPackage.h"

#include "foundation/utility/Coding.h"
#include "foundation/utility/FieldIterator.h"
#include "foundation/utility/Logger.h"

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
    m_nSequenceSeries = DecodeBig16(p + 2);
    m_nTransactionId = DecodeBig32(p + 4);
    m_nSequenceNumber = DecodeBig32(p + 8);
    m_nFieldCount = DecodeBig16(p + 12);
    m_nFTDCContentLength = DecodeBig16(p + 14);
    m_nRequestId = DecodeBig32(p + 16);
    // Every field has been overwritten before this check, so a rejected package still leaves the
    // parsed values in the members. For example, content length 300 needs the header plus 300
    // bytes.
    const int total = FTDC_HEADER_LENGTH + m_nFTDCContentLength;
    if (length < total) {
        return -1;
    }
    Pop(FTDC_HEADER_LENGTH);
    Truncate(m_nFTDCContentLength);
    // Returns the bytes this package consumed, and any trailing bytes are cut off by the Truncate.
    return total;
}

int CFTDCPackage::MakePackage()
{
    const int body = Length();
    // The content length is a 16-bit field.
    if (body > 0xFFFF) {
        return -1;
    }
    int count = 0;
    // Fields are counted before the Push, so the iterator walks body bytes only.
    for (CFieldTypeIterator it(Address(), Address() + body); !it.IsEnd(); it.Next()) {
        count++;
    }
    unsigned char* p = reinterpret_cast<unsigned char*>(Push(FTDC_HEADER_LENGTH));
    // On failure, -1 is returned before any member is updated.
    if (p == nullptr) {
        return -1;
    }
    m_nFTDCContentLength = static_cast<unsigned short>(body);
    m_nFieldCount = static_cast<unsigned short>(count);
    p[0] = m_nVersion;
    p[1] = m_nChain;
    EncodeBig16(p + 2, m_nSequenceSeries);
    EncodeBig32(p + 4, m_nTransactionId);
    EncodeBig32(p + 8, m_nSequenceNumber);
    EncodeBig16(p + 12, m_nFieldCount);
    EncodeBig16(p + 14, m_nFTDCContentLength);
    EncodeBig32(p + 16, m_nRequestId);
    return 0;
}

void CFTDCPackage::StampSequence(unsigned short series, unsigned int number)
{
    m_nSequenceSeries = series;
    m_nSequenceNumber = number;
    // Writes at Address(), so this is valid only after MakePackage has pushed the header. On a
    // body-only window it would overwrite body bytes.
    unsigned char* p = reinterpret_cast<unsigned char*>(Address());
    EncodeBig16(p + 2, series);
    EncodeBig32(p + 8, number);
}

void CFTDCPackage::PreparePackage(unsigned int tid, unsigned char chain, unsigned char version)
{
    AllocateMax();
    Truncate(0);
    m_nSequenceSeries = 0;
    m_nSequenceNumber = 0;
    m_nFieldCount = 0;
    m_nFTDCContentLength = 0;
    // The request id is cleared so that a fresh package carries none; PrepareResponse sets it
    // afterwards.
    m_nRequestId = 0;
    m_nTransactionId = tid;
    m_nChain = chain;
    m_nVersion = version;
}

void CFTDCPackage::PrepareResponse(CFTDCPackage* request, unsigned int tid, unsigned char chain,
                                   unsigned char version)
{
    PreparePackage(tid, chain, version);
    // The response carries the request's id back to the caller.
    m_nRequestId = request->m_nRequestId;
}

CFTDCPackage* CFTDCPackage::CreatePackage(int headerReserve)
{
    // The package is allocated with new, and the caller owns the returned pointer.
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
    // SequenceNumber and RequestId are cast to int so that they match the %d format.
    logger->output(7, "\tFieldCount[%d],FTDCContentLength[%d],RequestId[%d]\n", m_nFieldCount,
                   m_nFTDCContentLength, static_cast<int>(m_nRequestId));
}
