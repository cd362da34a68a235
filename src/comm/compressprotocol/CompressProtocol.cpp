/*
 * Compresses and expands packages between an upper layer and the channel. Push picks the method
 * registered for the upper's active id and tries zero-run coding into the work buffer; when that
 * does not help, it sends the package uncompressed. Pop dispatches on the method parsed into the
 * received header: it expands zero-run bodies into the expansion buffer and gathers LZ4 fragments
 * until the last one. The buffers are sized once and reused for every package.
 */
#include "comm/compressprotocol/CompressProtocol.h"

#include <lz4.h>

#include "comm/compressprotocol/CompressPackage.h"
#include "comm/compressprotocol/CompressUtil.h"
#include "comm/compressprotocol/Lz4Package.h"

namespace {

const unsigned char kLastFragment = 'L';

}  // namespace

CCompressProtocol::CCompressProtocol(CReactor* reactor)
    : CProtocol(reactor, COMPRESS_HEADER_LENGTH, new CCompressPackage(), new CCompressPackage()),
      m_pWorkBuffer(new CCompressPackage()),
      m_pExpansionBuffer(new CCompressPackage()),
      m_pFragments(new CLz4Package()),
      m_pLz4Output(new CLz4Package())
{
    m_pWorkBuffer->ConstructAllocate(COMPRESS_WORK_SIZE, COMPRESS_BUFFER_RESERVE);
    m_pExpansionBuffer->ConstructAllocate(COMPRESS_EXPANSION_SIZE, COMPRESS_BUFFER_RESERVE);
    m_pExpansionAddress = m_pExpansionBuffer->AllocateMax();
    m_nExpansionRoom = m_pExpansionBuffer->Length();
    m_pFragments->ConstructAllocate(COMPRESS_LZ4_SIZE, COMPRESS_BUFFER_RESERVE);
    // The room is taken and then the length set to 0, so fragments are appended to an empty
    // collection with all the room behind them.
    m_pFragments->AllocateMax();
    m_pFragments->Truncate(0);
    m_pLz4Output->ConstructAllocate(COMPRESS_LZ4_SIZE, COMPRESS_BUFFER_RESERVE);
    m_pLz4Output->AllocateMax();
    m_pLz4Output->Truncate(0);
}

CCompressProtocol::~CCompressProtocol()
{
    m_pWorkBuffer->Release();
    m_pExpansionBuffer->Release();
    m_pFragments->Release();
    m_pLz4Output->Release();
}

void CCompressProtocol::SetCompressMethod(unsigned char activeId, unsigned char method)
{
    TCRPCompressMethod entry;
    entry.method = method;
    entry.activeId = activeId;
    m_Methods.push_back(entry);
}

unsigned char CCompressProtocol::GetCompressMethod(unsigned char activeId) const
{
    for (const TCRPCompressMethod& entry : m_Methods) {
        if (entry.activeId == activeId) {
            return entry.method;
        }
    }
    return COMPRESS_NONE;
}

int CCompressProtocol::Push(CPackage* package, CProtocol* upper)
{
    CCompressPackage* header = static_cast<CCompressPackage*>(m_pSendPackage);
    const unsigned char activeId =
        static_cast<unsigned char>(upper != nullptr ? upper->GetActiveID() : 0);
    header->SetActiveID(activeId);
    const unsigned char method = GetCompressMethod(activeId);
    // Only zero-run coding is done on the way down; for any other method the package
    // goes out as it is, marked uncompressed.
    if (method == COMPRESS_ZERO_RUN) {
        unsigned char* out = reinterpret_cast<unsigned char*>(m_pWorkBuffer->AllocateMax());
        // In, the work buffer's whole room; out, the coded length. Input whose coding does not fit
        // fails the call and goes out uncompressed.
        unsigned long coded = static_cast<unsigned long>(m_pWorkBuffer->Length());
        const int length = package->Length();
        // Coding is kept only when it succeeds and is strictly shorter: 100 bytes coded to 100 go
        // out as method 0.
        if (CompressUtil::Zerocompress(reinterpret_cast<const unsigned char*>(package->Address()),
                                       static_cast<unsigned long>(length), out, coded) == 0 &&
            coded < static_cast<unsigned long>(length)) {
            m_pWorkBuffer->Truncate(static_cast<int>(coded));
            header->SetMethod(COMPRESS_ZERO_RUN);
            return CProtocol::Push(m_pWorkBuffer, upper);
        }
    }
    header->SetMethod(COMPRESS_NONE);
    return CProtocol::Push(package, upper);
}

int CCompressProtocol::Pop(CPackage* package)
{
    CCompressPackage* compressed = static_cast<CCompressPackage*>(package);
    switch (compressed->GetMethod()) {
    case COMPRESS_LZ4:
        // False means a fragment was stored or nothing could be decoded; either way nothing goes
        // up and 0 is returned.
        if (Lz4Decompress(compressed)) {
            return CProtocol::Pop(m_pLz4Output);
        }
        return 0;
    case COMPRESS_ZERO_RUN:
        if (ZeroDecompress(compressed)) {
            return CProtocol::Pop(m_pExpansionBuffer);
        }
        return 0;
    default:
        return CProtocol::Pop(package);
    }
}

bool CCompressProtocol::ZeroDecompress(CCompressPackage* package)
{
    unsigned long expanded = static_cast<unsigned long>(m_nExpansionRoom);
    // The bytes of the package's buffer past the body are readable too (a package popped is
    // a window on its buffer).
    const CPackageBuffer* buffer = package->GetPackageBuffer();
    const char* end = buffer->Data() + buffer->Length();
    // The readable length, from the body's start to the end of its buffer, lets the expander read
    // whole blocks past the body.
    if (CompressUtil::Zerodecompress(reinterpret_cast<const unsigned char*>(package->Address()),
                                     static_cast<unsigned long>(package->Length()),
                                     static_cast<unsigned long>(end - package->Address()),
                                     reinterpret_cast<unsigned char*>(m_pExpansionAddress),
                                     expanded) != 0) {
        // A refused expansion leaves an empty buffer, not the bytes of a partial one.
        m_pExpansionBuffer->SetData(m_pExpansionAddress, 0);
        return false;
    }
    m_pExpansionBuffer->SetData(m_pExpansionAddress, static_cast<int>(expanded));
    // The upper is chosen by this id, so it is carried over from the compressed package.
    m_pExpansionBuffer->SetActiveID(static_cast<unsigned char>(package->GetActiveID()));
    return true;
}

// Kept out of Pop, so that the zero-run path there saves no registers for it.
__attribute__((noinline)) bool CCompressProtocol::Lz4Decompress(CCompressPackage* package)
{
    if (package->GetFragmentMark() != kLastFragment) {
        // A fragment that no longer fits clears the whole collection, so the message being
        // gathered is lost.
        if (!m_pFragments->Append(package)) {
            m_pFragments->Clear();
        }
        return false;
    }
    // The last fragment, together with those gathered so far, is decompressed into the LZ4 output,
    // bounded by 65536 bytes.
    return m_pLz4Output->ExpandFragments(m_pFragments, package, COMPRESS_LZ4_SIZE);
}
