// A console that nobody reads stalls only the thread that writes a line to it: every line
// the API thread writes (the lost connection's on standard output, the unreached front's on
// standard error) is written while no lock that request calls take is held, so request
// calls from several threads still return while the API thread is blocked writing it.
//
// Standard output (and standard error) is a full pipe whose reading end stays open and
// unread (in a child process, so the test runner's own output is untouched). The test waits
// until a thread of the process is blocked in a write to the descriptor, then makes the
// requests; the writer is seen still blocked after they have all returned. The child says
// how it ended on the standard error it began with (which the death test reads), saved
// before it makes standard error a full pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "VemraFtdcUserApi.h"
#include "ftdfield/FTDPackageTids.h"
#include "support/DeathTestChild.h"
#include "support/UserApiFront.h"
#include "support/UserApiTestUtil.h"
#include "support/WaitFor.h"

namespace {

// Fills the pipe behind fd without blocking (the last bytes that fit in a part-full page
// included).
void FillPipe(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    char block[4096] = {};
    while (write(fd, block, sizeof(block)) > 0) {
    }
    while (write(fd, block, 1) > 0) {
    }
    fcntl(fd, F_SETFL, flags);
}

// Makes descriptor target (1 or 2) a pipe that is full and never read unless the test
// drains it; the reading end stays open, so a write blocks rather than fails. The reading
// end, non-blocking, or -1.
int ToFullPipe(int target)
{
    int fds[2];
    if (pipe(fds) != 0 || fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) {
        return -1;
    }
    FillPipe(fds[1]);
    return dup2(fds[1], target) == target ? fds[0] : -1;
}

// Reads whatever the pipe holds, so that a blocked writer goes on.
void DrainPipe(int readFd)
{
    char block[4096];
    while (read(readFd, block, sizeof(block)) > 0) {
    }
}

bool StdoutToFullPipe()
{
    return ToFullPipe(1) >= 0;
}

// True when a thread of this process is inside write(fd, ...).
bool ThreadBlockedWriting(int fd)
{
    char prefix[32];
    snprintf(prefix, sizeof(prefix), "%d 0x%x ", static_cast<int>(SYS_write), fd);
    const std::string writing = prefix;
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

bool ThreadBlockedWritingStdout()
{
    return ThreadBlockedWriting(1);
}

class CConnectedSpi : public CVemraFtdcUserSpi
{
public:
    void OnFrontConnected() override { connected = true; }
    std::atomic<bool> connected{false};
};

// Requests of every road from four threads while a thread of the process is blocked writing
// to fd: returns when all have returned and the writer is still blocked; the child ends with
// its reason when they did not all return or the writer was no longer blocked.
void RequestsReturnWhileBlockedWriting(CVemraFtdcUserApi* api, int fd)
{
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
                CVemraFtdcQryOrderField orders = {};
                CVemraFtdcInputOrderField order = {};
                CVemraFtdcUserLogoutField logout = {};
                switch ((t + i) % 5) {
                case 0:
                    api->SubscribeMarketData(instruments, 1);
                    break;
                case 1:
                    api->ReqQryInstrument(&query, i);
                    break;
                case 2:
                    api->ReqOrderInsert(&order, i);
                    break;
                case 3:
                    api->ReqQryOrder(&orders, i);
                    break;
                default:
                    api->ReqUserLogout(&logout, i);
                    break;
                }
            }
            ++returned;
        });
    }
    // Calls that wait for the stalled line never return: the child ends without them, at
    // once (unwinding would end in a line of its own on the stalled standard error).
    if (!WaitFor([&] { return returned.load() == kThreads; })) {
        EndChild(1,
                 "requests of %d of %d threads never returned while a thread was blocked "
                 "writing to descriptor %d",
                 kThreads - returned.load(), kThreads, fd);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Nothing has read the pipe: the line's writer is still blocked.
    if (!ThreadBlockedWriting(fd)) {
        EndChild(1,
                 "the write to descriptor %d was no longer blocked once the requests had "
                 "returned",
                 fd);
    }
}

// A user API object of front, started (the child never releases it).
CVemraFtdcUserApi* StartApi(const std::string& prefix, CUserApiFront& front, CConnectedSpi* spi)
{
    CVemraFtdcUserApi* api = CVemraFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), false, false);
    api->RegisterSpi(spi);
    std::string address = front.Address();
    api->RegisterFront(&address[0]);
    api->Init();
    return api;
}

// The child's work: ends with 0 and "every request returned" when every request returned,
// with 1 and the reason otherwise.
[[noreturn]] void RequestsReturnWhileTheLineIsStalled(const std::string& prefix)
{
    KeepChildReasonStream();
    CUserApiFront front;
    CConnectedSpi spi;
    CVemraFtdcUserApi* api = StartApi(prefix, front, &spi);
    if (!WaitFor([&] { return spi.connected.load(); })) {
        EndChild(1, "the API never reported the front connected (OnFrontConnected)");
    }
    if (!StdoutToFullPipe()) {
        EndChild(1, "standard output could not be made a full pipe");
    }
    front.DropConnection();
    if (!WaitFor(ThreadBlockedWritingStdout)) {
        EndChild(1,
                 "no thread was seen blocked writing the lost connection's line to "
                 "standard output");
    }
    RequestsReturnWhileBlockedWriting(api, 1);
    EndChild(0, "every request returned");
}

enum class EFront
{
    ClosesBeforeTheHandshake,
    AnswersJunk,
    DropsAfterLogin,
};

// The child's work with both standard output and standard error full pipes: the front
// ends the connection as behaviour says; the requests are made while the API thread is
// blocked writing the lost connection's line (standard output) and, for a connection lost
// before its handshake, again once that line has gone and it is blocked writing the
// unreached front's line (standard error). Ends as the one above.
[[noreturn]] void RequestsReturnWhateverTheFrontDoes(const std::string& prefix, EFront behaviour)
{
    KeepChildReasonStream();
    const bool established = behaviour == EFront::DropsAfterLogin;
    CUserApiFront front;
    front.SetAutoHandshake(established);
    CConnectedSpi spi;
    CVemraFtdcUserApi* api = StartApi(prefix, front, &spi);
    TFrontPackage package;
    if (established) {
        CVemraFtdcReqUserLoginField login = {};
        if (!WaitFor([&] { return spi.connected.load(); })) {
            EndChild(1, "the API never reported the front connected (OnFrontConnected)");
        }
        int sent = api->ReqUserLogin(&login, 1);
        if (sent != 0) {
            EndChild(1, "ReqUserLogin returned %d", sent);
        }
        if (!front.WaitForPackage(TID_ReqUserLogin, &package)) {
            EndChild(1, "the front never received the login request");
        }
    } else if (!front.WaitForPackage(TID_ReqApiHandshake, &package)) {
        EndChild(1, "the front never received the API's handshake");
    }
    int out = ToFullPipe(1);
    if (out < 0 || ToFullPipe(2) < 0) {
        EndChild(1, "standard output or standard error could not be made a full pipe");
    }
    if (behaviour == EFront::AnswersJunk) {
        // A frame header with an extension length of 1, which no frame can have.
        front.SendRaw({0x01, 0x01, 0x00, 0x00});
    } else {
        front.DropConnection();
    }
    if (!WaitFor([] { return ThreadBlockedWriting(1); })) {
        EndChild(1,
                 "no thread was seen blocked writing the lost connection's line to "
                 "standard output");
    }
    RequestsReturnWhileBlockedWriting(api, 1);
    if (!established) {
        DrainPipe(out);
        if (!WaitFor([] { return ThreadBlockedWriting(2); })) {
            EndChild(1,
                     "no thread was seen blocked writing the unreached front's line to "
                     "standard error");
        }
        RequestsReturnWhileBlockedWriting(api, 2);
    }
    EndChild(0, "every request returned");
}

}  // namespace

TEST(ConsoleStallDeathTest, RequestsReturnWhileTheDisconnectionLineCannotBeWritten)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The API thread stays blocked in its write, holding standard output's lock: the child
    // ends with the exit system call itself (EndChild), since _exit (as intercepted by the
    // thread sanitizer) would flush standard output first and wait for that lock.
    EXPECT_EXIT(RequestsReturnWhileTheLineIsStalled(MakeTempPrefix()), testing::ExitedWithCode(0),
                "(^|\n)every request returned\n");
}

TEST(ConsoleStallDeathTest, RequestsReturnWhileEitherStreamIsFullWhateverTheFrontDoes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct
    {
        const char* name;
        EFront behaviour;
    } fronts[] = {
        {"closes before the handshake", EFront::ClosesBeforeTheHandshake},
        {"answers junk", EFront::AnswersJunk},
        {"drops after login", EFront::DropsAfterLogin},
    };
    for (const auto& f : fronts) {
        SCOPED_TRACE(f.name);
        EXPECT_EXIT(RequestsReturnWhateverTheFrontDoes(MakeTempPrefix(), f.behaviour),
                    testing::ExitedWithCode(0), "(^|\n)every request returned\n");
    }
}
