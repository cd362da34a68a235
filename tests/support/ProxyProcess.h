// CProxyProcess: a real SOCKS proxy server started by a test on a free loopback port, and
// ended when the object goes (SIGTERM, then, once it has ended or 2 s have passed, SIGKILL,
// and reaped). Like every process the test program starts, it and its own children are
// under the tests' watchdog, which ends them with the program however the program ends
// (TestWatchdog.h). Starting waits for the proxy to listen until the test's deadline, or
// until the proxy has ended; when it fails (IsRunning() false) Failure() says why: the
// binary missing, its start refused, the proxy ended at once (its status), or not listening
// by the deadline. A test skips only on Have...() (the binary not installed) and fails on a
// start that fails. Test thread only.
#ifndef VEMRA_TESTS_SUPPORT_PROXYPROCESS_H
#define VEMRA_TESTS_SUPPORT_PROXYPROCESS_H

#include <signal.h>
#include <sys/types.h>
#include <string>

class CProxyProcess
{
public:
    CProxyProcess();
    ~CProxyProcess();

    CProxyProcess(const CProxyProcess&) = delete;
    CProxyProcess& operator=(const CProxyProcess&) = delete;

    // microsocks (SOCKS5), with user and password when both are given.
    bool StartMicrosocks(const std::string& user = "", const std::string& password = "");
    // dante-server (SOCKS4 and SOCKS5, no authentication), config in a temporary directory
    // (support/TempDir.h, removed with the object).
    bool StartDante();

    bool IsRunning() const { return m_pid > 0; }
    int GetPort() const { return m_port; }
    // Why the last start failed; empty after a start that succeeded.
    const std::string& Failure() const { return m_failure; }

    static bool HaveMicrosocks();
    static bool HaveDante();

private:
    bool Launch(const char* path, char* const argv[]);
    // Until the child accepts a connection on m_port (true), has ended, or the test's
    // deadline has passed (false, m_failure set).
    bool WaitListening();
    void Kill();
    // Whether the proxy has ended (not yet reaped); how, into *how when given.
    bool Ended(siginfo_t* how = nullptr) const;
    // Ends the proxy, reaps it and forgets it.
    void End();

    pid_t m_pid;
    int m_port;
    std::string m_directory;
    std::string m_failure;
};

// A loopback port free at the moment of the call.
int PickFreeLoopbackPort();

#endif
