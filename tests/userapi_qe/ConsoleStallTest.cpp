// A console that nobody reads stalls only the thread that writes a line to it: the line of
// a lost connection is written while no lock that request calls take is held, so request
// calls from several threads still return while the API thread is blocked writing it.
//
// Standard output is a full pipe whose reading end stays open and unread (in a child
// process, so the test runner's own output is untouched). The test waits until a thread of
// the process is blocked in a write to descriptor 1, then makes the requests; the writer
// is seen still blocked after they have all returned.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "VemraFtdcUserApi.h"
#include "support/UserApiFront.h"
#include "support/UserApiTestUtil.h"
#include "support/WaitFor.h"

namespace {

// Makes standard output a pipe that is full and never read; the reading end stays open,
// so a write blocks rather than fails.
bool StdoutToFullPipe()
{
    int fds[2];
    if (pipe(fds) != 0 || fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) {
        return false;
    }
    char block[4096] = {};
    while (write(fds[1], block, sizeof(block)) > 0) {
    }
    // The last bytes that fit in a part-full page.
    while (write(fds[1], block, 1) > 0) {
    }
    return fcntl(fds[1], F_SETFL, 0) == 0 && dup2(fds[1], 1) == 1;
}

// True when a thread of this process is inside write(1, ...).
bool ThreadBlockedWritingStdout()
{
    const std::string writing = std::to_string(SYS_write) + " 0x1 ";
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream file(task.path() / "syscall");
        std::string line;
        std::getline(file, line);
        if (line.compare(0, writing.size(), writing) == 0) {
            return true;
        }
    }
    return false;
}

class CConnectedSpi : public CVemraFtdcUserSpi
{
public:
    void OnFrontConnected() override { connected = true; }
    std::atomic<bool> connected{false};
};

// The child's work; its exit status says how far it came (0: every request returned).
int RequestsReturnWhileTheLineIsStalled(const std::string& prefix)
{
    CUserApiFront front;
    CConnectedSpi spi;
    CVemraFtdcUserApi* api = CVemraFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), false, false);
    api->RegisterSpi(&spi);
    std::string address = front.Address();
    api->RegisterFront(&address[0]);
    api->Init();
    if (!WaitFor([&] { return spi.connected.load(); })) {
        return 2;
    }
    if (!StdoutToFullPipe()) {
        return 3;
    }
    front.DropConnection();
    if (!WaitFor(ThreadBlockedWritingStdout)) {
        return 4;
    }
    const int kThreads = 4;
    const int kCalls = 50;
    std::atomic<int> returned{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                char instrument[] = "IF1";
                char* instruments[] = {instrument};
                CVemraFtdcQryInstrumentField query = {};
                CVemraFtdcInputOrderField order = {};
                CVemraFtdcUserLogoutField logout = {};
                switch ((t + i) % 4) {
                case 0:
                    api->SubscribeMarketData(instruments, 1);
                    break;
                case 1:
                    api->ReqQryInstrument(&query, i);
                    break;
                case 2:
                    api->ReqOrderInsert(&order, i);
                    break;
                default:
                    api->ReqUserLogout(&logout, i);
                    break;
                }
            }
            ++returned;
        });
    }
    // Calls that wait for the stalled line never return: the child ends without them.
    if (!WaitFor([&] { return returned.load() == kThreads; })) {
        return 5;
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Nothing has read the pipe: the line's writer is still blocked.
    return ThreadBlockedWritingStdout() ? 0 : 6;
}

}  // namespace

TEST(ConsoleStallDeathTest, RequestsReturnWhileTheDisconnectionLineCannotBeWritten)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string prefix = MakeTempPrefix();
    // The API thread stays blocked in its write, holding standard output's lock: the child
    // ends with the exit system call itself, since _exit (as intercepted by the thread
    // sanitizer) would flush standard output first and wait for that lock.
    EXPECT_EXIT(syscall(SYS_exit_group, RequestsReturnWhileTheLineIsStalled(prefix)),
                testing::ExitedWithCode(0), "");
    std::filesystem::remove_all(prefix);
}
