/*
 * Runs a real SOCKS proxy binary as a child process for a test, on a loopback port chosen just
 * before it starts. Both starters check that the binary is installed, pick a port, build an
 * argument list and hand it to Launch. Launch forks and execs the binary, then WaitListening
 * connects to the port until the child accepts, ends, or the test's deadline passes. Ended looks
 * at the child without reaping it, so End's waitpid can still reap it. Kill and End are the only
 * places that clear m_pid; every failure leaves its reason in m_failure.
 */
#include "ProxyProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/LoopbackTcp.h"
#include "support/TempDir.h"
#include "support/TestDeadline.h"

namespace {

const char kMicrosocks[] = "/usr/bin/microsocks";
const char kDante[] = "/usr/sbin/danted";

}  // namespace

// The socket is closed before returning, so the port is free only at that moment; another socket
// may take it before the proxy binds it.
int PickFreeLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int port = BindLoopbackTcp(fd, -1);
    close(fd);
    return port;
}

CProxyProcess::CProxyProcess() : m_pid(-1), m_port(0)
{
}

CProxyProcess::~CProxyProcess()
{
    Kill();
    if (!m_directory.empty()) {
        RemoveTempDir(m_directory);
    }
}

bool CProxyProcess::HaveMicrosocks()
{
    return access(kMicrosocks, X_OK) == 0;
}

bool CProxyProcess::HaveDante()
{
    return access(kDante, X_OK) == 0;
}

bool CProxyProcess::Launch(const char* path, char* const argv[])
{
    m_failure.clear();
    pid_t pid = fork();
    if (pid < 0) {
        m_failure = std::string("fork failed: ") + strerror(errno);
        return false;
    }
    // Only the child runs this branch. The proxy's output goes to /dev/null, and if execv fails
    // the child exits with 127, which WaitListening reports as "could not be run".
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        execv(path, argv);
        _exit(127);
    }
    m_pid = pid;
    // On a deadline failure the child still runs, so Kill ends and reaps it. After an early exit,
    // End has already set m_pid to -1, and Kill then does nothing.
    if (!WaitListening()) {
        Kill();
        return false;
    }
    return true;
}

bool CProxyProcess::WaitListening()
{
    const auto end = WaitEnd();
    for (;;) {
        siginfo_t info;
        // The exit is checked before each connect, so a proxy that dies at once fails quickly
        // instead of waiting out the deadline.
        if (Ended(&info)) {
            m_failure = info.si_code == CLD_EXITED
                            ? "it ended at once with status " + std::to_string(info.si_status) +
                                  (info.si_status == 127 ? " (it could not be run)" : "")
                            : "it was ended at once by signal " + std::to_string(info.si_status);
            End();
            return false;
        }
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address;
        memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(m_port));
        int result = connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address));
        close(fd);
        if (result == 0) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            m_failure = "it ran but did not listen on 127.0.0.1:" + std::to_string(m_port) +
                        " by the test's deadline";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool CProxyProcess::Ended(siginfo_t* how) const
{
    siginfo_t info;
    memset(&info, 0, sizeof(info));
    // WNOWAIT leaves the child waitable for End's waitpid. With WNOHANG and no change of state,
    // waitid returns 0 and leaves si_pid at the 0 from the memset, so the pid comparison tells an
    // ended child from one still running.
    const bool ended =
        waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == m_pid;
    if (how != nullptr) {
        *how = info;
    }
    return ended;
}

void CProxyProcess::Kill()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        // 200 checks 10 ms apart give the proxy about 2 s to end after SIGTERM. After that, End
        // sends SIGKILL either way and reaps it.
        for (int i = 0; i < 200 && !Ended(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        End();
    }
}

void CProxyProcess::End()
{
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}

bool CProxyProcess::StartMicrosocks(const std::string& user, const std::string& password)
{
    if (!HaveMicrosocks()) {
        m_failure = std::string(kMicrosocks) + " is not installed";
        return false;
    }
    m_port = PickFreeLoopbackPort();
    std::string port = std::to_string(m_port);
    std::vector<std::string> words = {kMicrosocks, "-i", "127.0.0.1", "-p", port};
    // Credentials are passed only when both are non-empty; with just one of them the proxy runs
    // without authentication.
    if (!user.empty() && !password.empty()) {
        words.insert(words.end(), {"-u", user, "-P", password});
    }
    std::vector<char*> argv;
    // execv needs mutable char pointers, so each one points into a string in words. Those strings
    // outlive Launch, and the forked child has its own copy.
    for (std::string& word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    return Launch(kMicrosocks, argv.data());
}

bool CProxyProcess::StartDante()
{
    if (!HaveDante()) {
        m_failure = std::string(kDante) + " is not installed";
        return false;
    }
    m_directory = MakeTempDir("vemra-dante-");
    if (m_directory.empty()) {
        m_failure = "no temporary directory under " + TempBase() + ": " + strerror(errno);
        return false;
    }
    // MakeTempDir returns the path with a trailing slash. It is dropped so that the config path
    // below joins with a single '/'.
    m_directory.pop_back();  // without the trailing '/'
    m_port = PickFreeLoopbackPort();
    std::string config = m_directory + "/danted.conf";
    FILE* file = fopen(config.c_str(), "w");
    if (file == nullptr) {
        m_failure = "its configuration " + config + " could not be written: " + strerror(errno);
        return false;
    }
    fprintf(file,
            "logoutput: stderr\n"
            "internal: 127.0.0.1 port = %d\n"
            "external: 127.0.0.1\n"
            "clientmethod: none\n"
            "socksmethod: none\n"
            "user.privileged: root\n"
            "user.notprivileged: nobody\n"
            "client pass {\n  from: 127.0.0.1/32 to: 0.0.0.0/0\n}\n"
            "socks pass {\n  from: 127.0.0.1/32 to: 0.0.0.0/0\n  command: connect\n}\n",
            m_port);
    fclose(file);
    std::vector<std::string> words = {kDante, "-f", config, "-N", "1"};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    return Launch(kDante, argv.data());
}
