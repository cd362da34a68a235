// CFTDCPackage: an FTDC package: the 20-byte big-endian header (Version u8, Chain u8,
// SequenceSeries u16, TransactionId u32, SequenceNumber u32, FieldCount u16,
// FTDCContentLength u16, RequestId u32), kept here in host order, and a body of field
// records. The FTDC layer dispatches it by SequenceSeries (its active id).
// Belongs to one thread at a time, like any package.
#ifndef VEMRA_COMM_FTDPROTOCOL_FTDCPACKAGE_H
#define VEMRA_COMM_FTDPROTOCOL_FTDCPACKAGE_H

#include "foundation/utility/FieldSet.h"

class CLogger;

const int FTDC_HEADER_LENGTH = 20;
const int FTDC_PACKAGE_MAX_BODY = 4000;
const unsigned char FTDC_CHAIN_LAST = 'L';

class CFTDCPackage : public CFieldSet
{
public:
    CFTDCPackage();
    ~CFTDCPackage() override {}

    int GetActiveID() override { return m_nSequenceSeries; }
    // -1 for fewer than 20 bytes or fewer than 20 + FTDCContentLength; else pops the
    // header, cuts the window to the body and returns 20 + FTDCContentLength.
    int ValidPackage() override;
    // Recounts FieldCount and FTDCContentLength from the body and pushes the header;
    // -1 without room in front or for a body longer than 65535 bytes.
    int MakePackage() override;
    // For a made package (its header at the head): sets SequenceSeries and
    // SequenceNumber, in the header's bytes too.
    void StampSequence(unsigned short series, unsigned int number);

    // Empty body at full room, every header field 0, then tid, chain and version.
    void PreparePackage(unsigned int tid, unsigned char chain, unsigned char version);
    // The same, and RequestId taken from request.
    void PrepareResponse(CFTDCPackage* request, unsigned int tid, unsigned char chain,
                         unsigned char version);
    // A new package (caller owns; Release it) with 4000 bytes of body room.
    static CFTDCPackage* CreatePackage(int headerReserve);
    void OutputHeader(CLogger* logger);

    unsigned char GetVersion() const { return m_nVersion; }
    void SetVersion(unsigned char version) { m_nVersion = version; }
    unsigned char GetChain() const { return m_nChain; }
    void SetChain(unsigned char chain) { m_nChain = chain; }
    unsigned short GetSequenceSeries() const { return m_nSequenceSeries; }
    void SetSequenceSeries(unsigned short series) { m_nSequenceSeries = series; }
    unsigned int GetTransactionId() const { return m_nTransactionId; }
    void SetTransactionId(unsigned int tid) { m_nTransactionId = tid; }
    unsigned int GetSequenceNumber() const { return m_nSequenceNumber; }
    void SetSequenceNumber(unsigned int number) { m_nSequenceNumber = number; }
    unsigned short GetFieldCount() const { return m_nFieldCount; }
    unsigned short GetFTDCContentLength() const { return m_nFTDCContentLength; }
    unsigned int GetRequestId() const { return m_nRequestId; }
    void SetRequestId(unsigned int id) { m_nRequestId = id; }

private:
    unsigned char m_nVersion;
    unsigned char m_nChain;
    unsigned short m_nSequenceSeries;
    unsigned int m_nTransactionId;
    unsigned int m_nSequenceNumber;
    unsigned short m_nFieldCount;
    unsigned short m_nFTDCContentLength;
    unsigned int m_nRequestId;
};

#endif
