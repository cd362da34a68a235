/*
 * Wraps a transport's Read/Write/Disconnect with a connected check and an optional binary log. The
 * flag is atomic: Disconnect lowers it with a compare-exchange so DisconnectImp runs for one
 * caller at a time, and CheckConnection only ever lowers it. WriteLog builds each 16-byte
 * big-endian record header and writes the record under the stream's lock.
 */
#include "comm/network/Channel.h"

#include <sys/time.h>
#include <cstring>

#include "foundation/utility/Coding.h"

// A channel starts connected, with no log stream and no remote location.
CChannel::CChannel(TChannelType type, int selectId)
    : m_nType(type),
      m_bConnected(true),
      m_nSelectId(selectId),
      m_pLogFile(nullptr),
      m_pRemoteLocation(nullptr)
{
}

CChannel::~CChannel()
{
    delete[] m_pRemoteLocation;
}

const char* CChannel::GetRemoteName()
{
    return "";
}

const char* CChannel::GetRemoteCommonName()
{
    return nullptr;
}

int CChannel::GetSelectId()
{
    return m_nSelectId;
}

const char* CChannel::GetLocalAddr()
{
    return "nulladdr";
}

int CChannel::GetLocalPort()
{
    return 0;
}

int CChannel::Read(int size, char* buffer)
{
    if (!m_bConnected) {
        WriteLog(CHANNEL_LOG_READ_CLOSED, 0, nullptr);
        return -1;
    }
    int result = ReadImp(size, buffer);
    if (result < 0) {
        WriteLog(CHANNEL_LOG_READ_FAILED, 0, nullptr);
    } else {
        // A result of 0 (nothing now) is logged too, as a read record with no data.
        WriteLog(CHANNEL_LOG_READ, static_cast<unsigned short>(result), buffer);
    }
    return result;
}

int CChannel::Write(int length, char* data)
{
    if (!m_bConnected) {
        WriteLog(CHANNEL_LOG_WRITE_CLOSED, 0, nullptr);
        return -1;
    }
    int result = WriteImp(length, data);
    if (result < 0) {
        WriteLog(CHANNEL_LOG_WRITE_FAILED, 0, nullptr);
    } else {
        WriteLog(CHANNEL_LOG_WRITE, static_cast<unsigned short>(result), data);
    }
    return result;
}

bool CChannel::Available()
{
    if (!m_bConnected) {
        return false;
    }
    return AvailableImp();
}

bool CChannel::Disconnect()
{
    // Whoever lowers the flag closes: a second caller, even on another thread, never
    // closes the descriptor again (by then it may belong to another connection).
    bool connected = true;
    if (!m_bConnected.compare_exchange_strong(connected, false, std::memory_order_acq_rel)) {
        return false;
    }
    // DisconnectImp reports whether the transport is still connected; if it is, the flag is raised
    // again so a later Disconnect can retry. Type 5 is logged either way.
    bool stillConnected = DisconnectImp();
    if (stillConnected) {
        m_bConnected.store(true, std::memory_order_release);
    }
    WriteLog(CHANNEL_LOG_DISCONNECTED, 0, nullptr);
    return stillConnected;
}

bool CChannel::CheckConnection()
{
    if (!m_bConnected.load(std::memory_order_acquire)) {
        return false;
    }
    // The flag is only ever lowered here. The final reload also reflects a Disconnect from another
    // thread.
    if (!CheckConnectionImp()) {
        m_bConnected.store(false, std::memory_order_release);
    }
    return m_bConnected.load(std::memory_order_acquire);
}

void CChannel::SetRemoteLocation(const char* text)
{
    // Frees the previous copy first; a null text leaves no location.
    delete[] m_pRemoteLocation;
    m_pRemoteLocation = nullptr;
    if (text != nullptr) {
        size_t length = strlen(text);
        m_pRemoteLocation = new char[length + 1];
        memcpy(m_pRemoteLocation, text, length + 1);
    }
}

void CChannel::SetLogFile(FILE* file)
{
    m_pLogFile = file;
    const char* name = GetRemoteName();
    // The name's NUL is counted: a 12-character name logs length 13. The cap keeps the length
    // within the u16 field.
    size_t length = strlen(name) + 1;
    if (length > 0xFFFF) {
        length = 0xFFFF;
    }
    WriteLog(CHANNEL_LOG_OPEN, static_cast<unsigned short>(length), name);
}

void CChannel::WriteLog(unsigned short type, unsigned short length, const char* data)
{
    if (m_pLogFile == nullptr) {
        return;
    }
    struct timeval now;
    gettimeofday(&now, nullptr);
    unsigned char header[16];
    EncodeBig32(header, static_cast<uint32_t>(m_nSelectId));
    EncodeBig32(header + 4, static_cast<uint32_t>(now.tv_sec));
    EncodeBig16(header + 8, static_cast<uint16_t>(now.tv_usec));
    EncodeBig16(header + 10, type);
    // With no data only the header is written, with length 0.
    if (data == nullptr) {
        length = 0;
    }
    EncodeBig16(header + 12, length);
    EncodeBig16(header + 14, 0);
    // The reactor thread logs reads while a sender logs writes: one record is one
    // locked step, so records never interleave.
    flockfile(m_pLogFile);
    fwrite(header, 1, sizeof(header), m_pLogFile);
    if (length > 0) {
        fwrite(data, 1, length, m_pLogFile);
    }
    // Each record is flushed before the lock is released.
    fflush(m_pLogFile);
    funlockfile(m_pLogFile);
}
