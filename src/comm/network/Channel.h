// CChannel: one open connection with non-blocking reads and writes, the abstract base
// of every transport's channel. Owns its remote location text; does not own the log
// stream (whoever opened it closes it) and never closes the socket itself: Disconnect
// is the only road to the transport's close.
//
// A channel belongs to one thread at a time: it is made on a connect thread and then
// handed to the reactor thread of its session; it takes no lock. The one exception is
// the connected flag: a session's sender (under its send lock) writes and checks while
// the reactor thread reads, so the flag is atomic, only Disconnect ever lowers it for
// good, and the transport's close runs once however many threads call Disconnect. Read/Write contract
// of the transports: ReadImp gives > 0 bytes read, 0 nothing now, -1 lost; WriteImp
// gives > 0 bytes written (maybe fewer than asked), 0 cannot take data now, -1 failed.
//
// Channel log (only while a log file is set): records appended, each a 16-byte
// big-endian header {select id u32, seconds u32, microseconds u16, type u16,
// length u16, 0 u16} followed by the data. Types: 0 opened (remote name and its NUL),
// 1 read, 2 write, 3 read failed, 4 write failed, 5 disconnected, 6 read while
// closed, 7 write while closed. Each record is written whole under the stream's lock,
// so the reactor's reads and a sender's writes never interleave in the log.
#ifndef VEMRA_COMM_NETWORK_CHANNEL_H
#define VEMRA_COMM_NETWORK_CHANNEL_H

#include <atomic>
#include <cstdio>

enum TChannelType
{
    CT_TCP = 0,     // stream: TCP, SOCKS and TLS channels
    CT_PTOPUDP = 2  // datagram; every value other than CT_TCP is treated as one
};

enum
{
    CHANNEL_LOG_OPEN = 0,
    CHANNEL_LOG_READ = 1,
    CHANNEL_LOG_WRITE = 2,
    CHANNEL_LOG_READ_FAILED = 3,
    CHANNEL_LOG_WRITE_FAILED = 4,
    CHANNEL_LOG_DISCONNECTED = 5,
    CHANNEL_LOG_READ_CLOSED = 6,
    CHANNEL_LOG_WRITE_CLOSED = 7
};

class CChannel
{
public:
    CChannel(TChannelType type, int selectId);
    virtual ~CChannel();

    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    // Peer address text; the base gives the empty string.
    virtual const char* GetRemoteName();
    virtual const char* GetRemoteCommonName();  // null here
    virtual int GetSelectId();
    virtual const char* GetLocalAddr();  // "nulladdr" here
    virtual int GetLocalPort();          // 0 here

    // -1 at once (logged as type 6/7) when no longer connected, else the transport's
    // result, logged.
    int Read(int size, char* buffer);
    int Write(int length, char* data);
    bool Available();
    // false at once when already disconnected (nothing logged); else closes through
    // the transport, logs type 5 and returns the new connected state.
    bool Disconnect();
    // Asks the transport; a channel found lost is marked disconnected. Never marks a
    // disconnected channel connected again.
    bool CheckConnection();

    bool IsConnected() const { return m_bConnected.load(std::memory_order_acquire); }
    TChannelType GetChannelType() const { return m_nType; }

    // Keeps a copy; the connecter that made the channel sets it once. Callers hand a
    // text without proxy credentials (CServiceName::GetDisplayLocation).
    void SetRemoteLocation(const char* text);
    const char* GetRemoteLocation() const { return m_pRemoteLocation; }

    // Keeps the stream (null stops logging) and writes the type-0 record.
    void SetLogFile(FILE* file);
    FILE* GetLogFile() const { return m_pLogFile; }
    void WriteLog(unsigned short type, unsigned short length, const char* data);

protected:
    virtual int ReadImp(int size, char* buffer) = 0;
    virtual int WriteImp(int length, char* data) = 0;
    virtual bool AvailableImp() = 0;
    virtual bool DisconnectImp() = 0;
    virtual bool CheckConnectionImp() = 0;

private:
    TChannelType m_nType;
    std::atomic<bool> m_bConnected;
    int m_nSelectId;
    FILE* m_pLogFile;
    char* m_pRemoteLocation;
};

#endif
