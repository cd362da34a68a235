// The session set-up of a benchmark: a scratch directory of its own for the API's counter
// files (vemra_bench_<name>_XXXXXX under $TMPDIR or /tmp, support/TempDir.h), and the user
// API made in it with the benchmark's callback object, registered at one front and started;
// when the benchmark plays the front itself on loopback, also the listening socket and the
// front's end of the API's connection, whose handshake has been answered. Owned and used by the benchmark thread.
// Release (and the destructor) releases the API first, so its threads have ended before the
// front's descriptors are closed and the directory is removed; the callback object must
// outlive the API. Also the bounded wait for a flag a callback sets.
#ifndef VEMRA_BENCH_BENCHSESSION_H
#define VEMRA_BENCH_BENCHSESSION_H

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "LoopbackListener.h"
#include "support/FrontCodec.h"
#include "support/TempDir.h"
#include "support/UserApiFront.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"

// Waits until flag is set, timeoutMs at most (in sleeps of 1 ms); true when it is.
inline bool WaitFlag(const std::atomic<bool>& flag, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs && !flag; waited++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return flag;
}

class CBenchSession
{
public:
    CBenchSession() = default;
    CBenchSession(const CBenchSession&) = delete;
    CBenchSession& operator=(const CBenchSession&) = delete;
    ~CBenchSession() { Release(); }

    // Makes the directory, then the API (udp: with the UDP market-data receiver) with spi,
    // registered at address and started. False, with no API, when no directory can be made.
    bool Start(const char* name, CVemraFtdcUserSpi* spi, std::string address, bool udp = false)
    {
        m_prefix = MakeTempDir(std::string("vemra_bench_") + name + "_");
        if (m_prefix.empty()) {
            return false;
        }
        m_api = static_cast<CVemraFtdcUserApiImpl*>(
            CVemraFtdcUserApi::CreateFtdcUserApi(m_prefix.c_str(), udp, false));
        m_api->RegisterSpi(spi);
        m_api->RegisterFront(&address[0]);
        m_api->Init();
        return true;
    }

    // Start at a front the benchmark plays on a free loopback port: accepts the API's
    // connection (within timeoutMs), answers its handshake with decoder, and waits (timeoutMs
    // at most) for connected, the flag spi sets in OnFrontConnected. True when it was set.
    bool StartAtLoopback(const char* name, CVemraFtdcUserSpi* spi,
                         const std::atomic<bool>& connected, CFrontDecoder& decoder, int timeoutMs)
    {
        uint16_t port = 0;
        m_listenFd = ListenLoopback(&port);
        if (m_listenFd < 0 || !Start(name, spi, "tcp://127.0.0.1:" + std::to_string(port))) {
            return false;
        }
        m_fd = AcceptWithin(m_listenFd, timeoutMs);
        return m_fd >= 0 && AnswerHandshakeOn(m_fd, decoder) && WaitFlag(connected, timeoutMs);
    }

    // Releases the API, then closes the front's descriptors and removes the directory;
    // nothing when there is none of them.
    void Release()
    {
        if (m_api != nullptr) {
            m_api->Release();
            m_api = nullptr;
        }
        for (int* fd : {&m_fd, &m_listenFd}) {
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
        }
        if (!m_prefix.empty()) {
            RemoveTempDir(m_prefix);
            m_prefix.clear();
        }
    }

    // The API (null before Start and after Release).
    CVemraFtdcUserApiImpl* Api() const { return m_api; }
    // The front's end of the API's connection after StartAtLoopback, else -1.
    int Fd() const { return m_fd; }

private:
    std::string m_prefix;
    CVemraFtdcUserApiImpl* m_api = nullptr;
    int m_listenFd = -1;
    int m_fd = -1;
};

#endif
