// CProxyProcess: a real SOCKS proxy server started by a test on a free loopback port, and
// ended when the object goes (SIGTERM, then, once it has ended or 2 s have passed, SIGKILL,
// and reaped). Like every process the tests start, it and its own children are ended by the
// tests' watchdog with the program however it ends (TestWatchdog.h). Starting fails
// cleanly (IsRunning() false) when the binary is missing, so tests can skip; it waits for
// the proxy to listen until the test's deadline, or until the proxy has ended. Test thread
// only.
#ifndef VEMRA_TESTS_SUPPORT_PROXYPROCESS_H
#define VEMRA_TESTS_SUPPORT_PROXYPROCESS_H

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
    // (support/TempDir.h, removed with the object); no such directory fails the running test.
    bool StartDante();

    bool IsRunning() const { return m_pid > 0; }
    int GetPort() const { return m_port; }

    static bool HaveMicrosocks();
    static bool HaveDante();

private:
    bool Launch(const char* path, char* const argv[]);
    // Until the child accepts a connection on m_port (true), has ended, or the test's
    // deadline has passed (false).
    bool WaitListening();
    void Kill();
    // Whether the proxy has ended (not yet reaped).
    bool Ended() const;
    // Ends the proxy, reaps it and forgets it.
    void End();

    pid_t m_pid;
    int m_port;
    std::string m_directory;
};

// A loopback port free at the moment of the call.
int PickFreeLoopbackPort();

#endif
