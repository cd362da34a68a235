// A SOCKS proxy's replies to the SOCKS4, SOCKS4a and SOCKS5 handshakes (no authentication
// and user name/password; target address or name sent to the proxy, or resolved here
// from a numeric text). The proxy end of a socket pair holds the reply bytes and is then
// shut for writing, so every read of the handshake ends in data or end of stream.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "FuzzSupport.h"
#include "comm/socksnetwork/SocksHandshake.h"
#include "support/SocksWaitTestAccess.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096) {
        return -1;
    }
    static const bool shortWait = [] {
        CSocksWaitTestAccess::SetSocksWaitMs(200);
        return true;
    }();
    (void)shortWait;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        abort();
    }
    const uint8_t variant = data[0];
    if (size > 1 && write(pair[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1)) {
        abort();
    }
    shutdown(pair[1], SHUT_WR);

    int result = -1;
    switch (variant % 6) {
    case 0:
        result = socks4_connect(pair[0], "user", "127.0.0.1", 41001, false);
        break;
    case 1:
        result = socks4_connect(pair[0], "", "front.invalid", 41001, true);
        break;
    case 2:
        result = socks5_connect(pair[0], nullptr, nullptr, "front.invalid", 41001, false);
        break;
    case 3:
        result = socks5_connect(pair[0], "user", "secret", "front.invalid", 41001, false);
        break;
    case 4:
        result = socks5_connect(pair[0], "user", "secret", "127.0.0.1", 41001, true);
        break;
    default:
        result = socks5_connect(pair[0], nullptr, nullptr, "::1", 41001, true);
        break;
    }
    FUZZ_CHECK(result >= 0 && result <= 5);
    // The outcome text never carries the password.
    FUZZ_CHECK(strstr(GetProxyInfo(), "secret") == nullptr);
    close(pair[0]);
    close(pair[1]);
    return 0;
}
