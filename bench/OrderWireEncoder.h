// COrderWireEncoder: the work the wire protocol itself asks for one order insert, and
// nothing of the library's machinery (no session, flow, lock or protocol layer): the
// order record copied into its catalogue field with the next SessionReqSeq, encoded as
// the one field record of an FTDC package of the order-insert TID, the FTDC header with
// the dialog series and the next sequence number pushed, the package zero-run coded (left
// plain when coding does not shorten it, as the compression layer leaves it), then the
// compression header (FTDC id, method) and the XMP frame header (compression id, no
// extension) pushed in front. Each step is a function of its own, so that a profile
// splits the work by step. Encode returns one frame ready for send(), valid until the
// next Encode. Owns its two package buffers (allocated once); one thread at a time.
#ifndef VEMRA_BENCH_ORDERWIREENCODER_H
#define VEMRA_BENCH_ORDERWIREENCODER_H

#include <cstring>

#include "comm/compressprotocol/CompressPackage.h"
#include "comm/compressprotocol/CompressUtil.h"
#include "comm/ftdprotocol/FTDCPackage.h"
#include "comm/xmpprotocol/XMPPackage.h"
#include "ftdfield/FTDFields.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"

class COrderWireEncoder
{
public:
    struct TFrame
    {
        const unsigned char* data;
        size_t length;
    };

    // The first order gets SessionReqSeq firstSessionReqSeq and FTDC sequence number
    // firstSequenceNumber; each order after it the next of both.
    COrderWireEncoder(int firstSessionReqSeq, unsigned int firstSequenceNumber)
        : m_nextSessionReqSeq(firstSessionReqSeq), m_nextSequenceNumber(firstSequenceNumber)
    {
        m_package.ConstructAllocate(FTDC_PACKAGE_MAX_BODY, kReserve);
        m_coded.ConstructAllocate(kCodedRoom, kReserve);
    }
    COrderWireEncoder(const COrderWireEncoder&) = delete;
    COrderWireEncoder& operator=(const COrderWireEncoder&) = delete;

    // {nullptr, 0} when the package could not be made (a record too long for a frame).
    TFrame Encode(const CVemraFtdcInputOrderField& order, int requestId)
    {
        EncodeRecord(order, requestId);
        if (!PushHeader() || !Frame(Compress())) {
            return TFrame{nullptr, 0};
        }
        return TFrame{reinterpret_cast<const unsigned char*>(m_frame.Address()),
                      static_cast<size_t>(m_frame.Length())};
    }

    // The steps of Encode, in its order (each public for a profile to name).
    __attribute__((noinline)) void EncodeRecord(const CVemraFtdcInputOrderField& order,
                                                int requestId)
    {
        CFTDInputOrderField field;
        memcpy(&field, &order, sizeof(field));
        field.SessionReqSeq = m_nextSessionReqSeq++;
        m_package.PreparePackage(kOrderInsertTid, FTDC_CHAIN_LAST, kVersion);
        m_package.SetRequestId(static_cast<unsigned int>(requestId));
        const CFieldDescribe& describe = CFTDInputOrderField::m_Describe;
        char* stream = m_package.AllocField(describe.m_FieldID,
                                            static_cast<unsigned short>(describe.m_StreamSize));
        if (stream != nullptr) {
            describe.StructToStream(reinterpret_cast<const char*>(&field), stream);
        }
    }
    // The FTDC header, with the sequence series and the next sequence number.
    __attribute__((noinline)) bool PushHeader()
    {
        m_package.SetSequenceSeries(kDialogSeries);
        m_package.SetSequenceNumber(m_nextSequenceNumber++);
        return m_package.MakePackage() == 0;
    }
    // The package zero-run coded into the coded buffer, or the package itself when coding
    // does not shorten it.
    __attribute__((noinline)) CPackage* Compress()
    {
        unsigned char* out = reinterpret_cast<unsigned char*>(m_coded.AllocateMax());
        unsigned long coded = static_cast<unsigned long>(m_coded.Length());
        const int length = m_package.Length();
        m_method = COMPRESS_NONE;
        if (CompressUtil::Zerocompress(reinterpret_cast<const unsigned char*>(m_package.Address()),
                                       static_cast<unsigned long>(length), out, coded) == 0 &&
            coded < static_cast<unsigned long>(length)) {
            m_coded.Truncate(static_cast<int>(coded));
            m_method = COMPRESS_ZERO_RUN;
            return &m_coded;
        }
        return &m_package;
    }
    // Compression header and XMP header pushed in front of content, in its buffer.
    __attribute__((noinline)) bool Frame(CPackage* content)
    {
        m_compressed.BufAddRef(content);
        m_compressed.SetActiveID(kFtdcLayerId);
        m_compressed.SetMethod(m_method);
        const bool made = m_compressed.MakePackage() == 0;
        m_frame.BufAddRef(&m_compressed);
        m_compressed.BufRelease();
        m_frame.SetType(kCompressLayerId);
        m_frame.SetExtHeader(0, 0, nullptr);
        return made && m_frame.MakePackage() == 0;
    }

private:
    static constexpr unsigned int kOrderInsertTid = 0x4000;
    static constexpr unsigned char kVersion = 0x34;
    static constexpr unsigned short kDialogSeries = 1;
    static constexpr unsigned char kFtdcLayerId = 1;
    static constexpr unsigned char kCompressLayerId = 2;
    // Room in front for the three headers.
    static constexpr int kReserve = 64;
    // A coded form is at most twice its input.
    static constexpr int kCodedRoom = 2 * (FTDC_HEADER_LENGTH + FTDC_PACKAGE_MAX_BODY);

    int m_nextSessionReqSeq;
    unsigned int m_nextSequenceNumber;
    CFTDCPackage m_package;
    CCompressPackage m_coded;
    CCompressPackage m_compressed;
    CXMPPackage m_frame;
    unsigned char m_method = COMPRESS_NONE;
};

#endif
