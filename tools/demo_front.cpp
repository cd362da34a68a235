// The demonstration's front: the loopback user API front (handshake) with the scripted
// trading answers (authentication, login, order insert with its returns, order query,
// logout). Test support, not part of any library. Writes its address
// ("tcp://127.0.0.1:<port>") as the first line of standard output, then serves until
// SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <pthread.h>

#include "support/TraderFrontScript.h"
#include "support/UserApiFront.h"

int main()
{
    // Blocked before any thread starts, so that only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    CUserApiFront front;
    CTraderFrontScript script(front);
    script.Start();
    std::printf("%s\n", front.Address().c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    script.Stop();
    return 0;
}
