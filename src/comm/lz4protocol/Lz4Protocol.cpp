/*
 * Compresses outgoing packages with LZ4 and cuts them into fragments, and on the way up collects
 * fragments and decompresses them once the last one arrives. Push looks up the method for the
 * upper's active id and passes the package through unless a method is set and the peer has sent
 * the activation message. Otherwise it compresses into m_pCompressOutput and sends each slice
 * through a window on that buffer, with the header prepared in the send package. Pop sets
 * m_bRemoteCompress on the activation message. That flag is shared between the receive side and
 * Push.
 */
#include "comm/lz4protocol/Lz4Protocol.h"

#include <lz4.h>

#include "comm/compressprotocol/Lz4Package.h"
#include "comm/xmpprotocol/XMPProtocol.h"
#include "foundation/base/FatalError.h"

namespace {

const unsigned char kLastFragment = 'L';
const unsigned char kMoreFragments = 'C';
const unsigned char kActivate = 'A';
// The line this check has always named in its fatal line.
const int kAttachCheckLine = 113;

// Each buffer holds 65536 bytes plus 256 bytes of header room, and starts empty.
CLz4Package* MakeBuffer()
{
    CLz4Package* package = new CLz4Package();
    package->ConstructAllocate(LZ4_BUFFER_SIZE, LZ4_BUFFER_RESERVE);
    package->AllocateMax();
    package->Truncate(0);
    return package;
}

}  // namespace

// The base gets its own receive and send packages; m_pFragmentWindow gets no buffer of its own
// because it borrows m_pCompressOutput while sending.
CLz4Protocol::CLz4Protocol(CReactor* reactor)
    : CProtocol(reactor, LZ4_HEADER_LENGTH, new CLz4Package(), new CLz4Package()),
      m_pFragments(MakeBuffer()),
      m_pLz4Output(MakeBuffer()),
      m_pCompressOutput(MakeBuffer()),
      m_pFragmentWindow(new CLz4Package()),
      m_pControl(MakeBuffer()),
      m_bRemoteCompress(false)
{
}

CLz4Protocol::~CLz4Protocol()
{
    m_pFragments->Release();
    m_pLz4Output->Release();
    m_pCompressOutput->Release();
    m_pFragmentWindow->Release();
    m_pControl->Release();
}

void CLz4Protocol::AttachLower(CProtocol* lower, unsigned int id)
{
    // Only the first lower is kept; later calls return without any effect.
    if (!m_Lowers.empty()) {
        return;
    }
    if (dynamic_cast<CXMPProtocol*>(lower) == nullptr) {
        RaiseDesignError("dynamic_cast<CXMPProtocol*>(pLower) != NULL", kAttachCheckLine, __FILE__);
    }
    CProtocol::AttachLower(lower, id);
}

void CLz4Protocol::SetCompressMethod(unsigned char activeId, unsigned char method)
{
    m_Methods[activeId] = method;
}

unsigned char CLz4Protocol::GetCompressMethod(unsigned char activeId) const
{
    std::map<unsigned char, unsigned char>::const_iterator it = m_Methods.find(activeId);
    // An unknown id gets 0, so it is sent uncompressed.
    return it != m_Methods.end() ? it->second : 0;
}

int CLz4Protocol::ActivateRemoteCompress()
{
    // Active id 0, the LZ4 method and the last-fragment mark with an empty body; the spare byte
    // 'A' is what Pop's check below matches on the peer.
    m_pControl->PreparePackage(0, LZ4_METHOD, kLastFragment);
    m_pControl->SetSpare(kActivate);
    return Send(m_pControl, nullptr);
}

int CLz4Protocol::HandlePackage(CPackage* package, CProtocol* lower)
{
    // XMP type 5 goes through the base, which strips the 6-byte header into the receive package;
    // any other package reaches Pop unframed.
    if (package->GetActiveID() == LZ4_ACTIVE_ID) {
        return CProtocol::HandlePackage(package, lower);
    }
    return Pop(package);
}

int CLz4Protocol::Pop(CPackage* package)
{
    // Only the receive package went through this layer's header; anything else came
    // up from the XMP layer unframed.
    if (package != m_pRecvPackage) {
        return CProtocol::Pop(package);
    }
    CLz4Package* fragment = static_cast<CLz4Package*>(package);
    // A framed package with method 0 carries no compressed data and is handed up as it is.
    if (fragment->GetMethod() == 0) {
        return CProtocol::Pop(package);
    }
    if (fragment->GetActiveID() == 0 && fragment->GetSpare() == kActivate) {
        m_bRemoteCompress = true;
        return 0;
    }
    // The result is false while fragments are still being collected or when expansion fails, so
    // nothing goes up.
    if (DecompressPackage(fragment)) {
        return CProtocol::Pop(m_pLz4Output);
    }
    return 0;
}

bool CLz4Protocol::DecompressPackage(CLz4Package* package)
{
    if (package->GetFragmentMark() != kLastFragment) {
        // A fragment that does not fit is dropped; what was collected stays.
        m_pFragments->Append(package);
        return false;
    }
    // Expands the collection plus this last fragment, bounded by 65536 bytes.
    return m_pLz4Output->ExpandFragments(m_pFragments, package, LZ4_BUFFER_SIZE);
}

int CLz4Protocol::Push(CPackage* package, CProtocol* upper)
{
    // A null upper sends under active id 0.
    const unsigned char activeId =
        static_cast<unsigned char>(upper != nullptr ? upper->GetActiveID() : 0);
    const unsigned char method = GetCompressMethod(activeId);
    // Until the peer activates compression, even ids with a method go out uncompressed.
    if (method == 0 || !m_bRemoteCompress) {
        if (m_Lowers.empty()) {
            return 0;
        }
        return m_Lowers.front()->Push(package, upper);
    }
    char* out = m_pCompressOutput->AllocateMax();
    // LZ4_compress_default returns 0 when the result does not fit in 65536 bytes, which is
    // reported as LZ4_COMPRESS_FAILED.
    const int compressed =
        LZ4_compress_default(package->Address(), out, package->Length(), LZ4_BUFFER_SIZE);
    if (compressed < 1) {
        return LZ4_COMPRESS_FAILED;
    }
    CLz4Package* header = static_cast<CLz4Package*>(m_pSendPackage);
    // For 10000 compressed bytes: offsets 0, 4086 and 8172, lengths 4086, 4086 and 1828, marks C,
    // C, L (8172 + 1828 reaches 10000).
    for (int offset = 0; offset < compressed; offset += LZ4_MAX_FRAGMENT) {
        const int length =
            compressed - offset < LZ4_MAX_FRAGMENT ? compressed - offset : LZ4_MAX_FRAGMENT;
        const bool last = offset + length >= compressed;
        // The window shares the output buffer; the headers below it are written into
        // the reserve (first fragment) or over the end of the fragment already sent.
        m_pFragmentWindow->BufAddRef(m_pCompressOutput);
        m_pFragmentWindow->SetData(out + offset, length);
        header->PreparePackage(activeId, method, last ? kLastFragment : kMoreFragments);
        const int result = CProtocol::Push(m_pFragmentWindow, upper);
        m_pFragmentWindow->BufRelease();
        // The loop stops at the first failure; fragments sent before it stay sent.
        if (result < 0) {
            return result;
        }
    }
    return 0;
}
