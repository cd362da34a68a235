// A SOCKS proxy's replies to the SOCKS4, SOCKS4a and SOCKS5 handshakes (no authentication
// and user name/password; target address or name sent to the proxy, or resolved here
// from a numeric text), to the handshakes alone or (first byte 6 to 8 modulo 9) to the
// SOCKS client given a socket connected to the proxy. The proxy end of a socket pair
// holds the reply bytes and is then shut for writing, so every read of the handshake ends
// in data or end of stream.
// A model of the proxy's replies (SOCKS4: 8 bytes; SOCKS5: the method choice, the
// sub-negotiation status, the connect reply by its address type as RFC 1928 gives it)
// tells the handshake's result and how many of the reply bytes it takes: the bytes left
// in the socket must be exactly the rest.
// Roads of socks.paths (names written to VEMRA_FUZZ_CALLBACKS_FILE): ClientRefused (the
// client's failure text), ClientChannelSocks5 and ClientChannelSocks4 (a channel made by
// the client, reading the front's bytes).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "comm/network/Channel.h"
#include "comm/network/ServiceName.h"
#include "comm/socksnetwork/SocksClient.h"
#include "comm/socksnetwork/SocksHandshake.h"
#include "support/SocksWaitTestAccess.h"

namespace {

struct TOutcome
{
    int result;
    size_t taken;  // reply bytes read
};

// SOCKS4 and 4a: an 8-byte reply, version 0, code 90 granted.
TOutcome ModelSocks4(const uint8_t* reply, size_t size)
{
    if (size < 8) {
        return {2, size};
    }
    return {reply[0] == 0 && reply[1] == 90 ? 0 : 2, 8};
}

// SOCKS5: method choice (version 5, method 0 or 2), for method 2 the status (second byte
// 0 passes), then the connect reply: version 5, reply code (0 succeeded), reserved,
// address type, address, port. Types 1 (4 bytes), 3 (a length byte L, then L bytes) and
// 4 (16 bytes); another type has no length and is refused after those four bytes. A short
// reply takes all there is.
TOutcome ModelSocks5(const uint8_t* reply, size_t size)
{
    size_t at = 0;
    if (size < 2) {
        return {2, size};
    }
    at = 2;
    if (reply[0] != 5) {
        return {2, at};
    }
    const uint8_t method = reply[1];
    if (method == 2) {
        if (size - at < 2) {
            return {2, size};
        }
        at += 2;
        if (reply[at - 1] != 0) {
            return {2, at};
        }
    } else if (method != 0) {
        return {2, at};
    }
    if (size - at < 4) {
        return {2, size};
    }
    const uint8_t* head = reply + at;
    at += 4;
    if (head[0] != 5) {
        return {2, at};
    }
    size_t address;
    switch (head[3]) {
    case 1:
        address = 4;
        break;
    case 4:
        address = 16;
        break;
    case 3:
        if (size - at < 1) {
            return {2, size};
        }
        address = 1 + reply[at];
        break;
    default:
        return {2, at};
    }
    if (size - at < address + 2) {
        return {2, size};
    }
    return {head[1] == 0 ? 0 : 2, at + address + 2};
}

// What the handshake left unread is the rest of the reply.
void CheckUnread(int socket, const uint8_t* reply, size_t size, size_t taken)
{
    Bytes left(size + 1);
    const ssize_t got = recv(socket, left.data(), left.size(), MSG_DONTWAIT);
    left.resize(got > 0 ? static_cast<size_t>(got) : 0);
    FUZZ_CHECK(left == Bytes(reply + taken, reply + size));
}

void Handshake(int which, int socket, const uint8_t* reply, size_t size)
{
    int result = -1;
    TOutcome model = {-1, 0};
    switch (which) {
    case 0:
        result = socks4_connect(socket, "user", "127.0.0.1", 41001, false);
        model = ModelSocks4(reply, size);
        break;
    case 1:
        result = socks4_connect(socket, "", "front.invalid", 41001, true);
        model = ModelSocks4(reply, size);
        break;
    case 2:
        result = socks5_connect(socket, nullptr, nullptr, "front.invalid", 41001, false);
        model = ModelSocks5(reply, size);
        break;
    case 3:
        result = socks5_connect(socket, "user", "secret", "front.invalid", 41001, false);
        model = ModelSocks5(reply, size);
        break;
    case 4:
        result = socks5_connect(socket, "user", "secret", "127.0.0.1", 41001, true);
        model = ModelSocks5(reply, size);
        break;
    default:
        // Read as a dotted address (no lookup for a text that starts with no letter).
        result = socks5_connect(socket, nullptr, nullptr, "::1", 41001, true);
        model = ModelSocks5(reply, size);
        break;
    }
    FUZZ_CHECK(result == model.result);
    CheckUnread(socket, reply, size, model.taken);
    // The outcome text never carries the password.
    FUZZ_CHECK(strstr(GetProxyInfo(), "secret") == nullptr);
}

// The SOCKS client on a socket connected to the proxy: a channel that reads the front's
// bytes after the reply when the handshake succeeds, else none and the failure text with
// the handshake's result (never the password).
void ThroughClient(int which, int socket, const uint8_t* reply, size_t size)
{
    static const char* const kLocations[] = {
        "socks5://front.invalid:41001/user:secret@127.0.0.1:1080",
        "socks4a://front.invalid:41001/user@127.0.0.1:1080",
        "socks4://127.0.0.1:41001/127.0.0.1:1080",
    };
    CServiceName name(kLocations[which]);
    FUZZ_CHECK(name.IsValid());
    const TOutcome model = which == 0 ? ModelSocks5(reply, size) : ModelSocks4(reply, size);
    CSocksClient client;
    CChannel* channel = client.Connect(&name, socket);
    if (model.result != 0) {
        FUZZ_CHECK(channel == nullptr && client.GetLastFailure() != nullptr);
        const std::string head =
            "Proxy connect failed, rtn=" + std::to_string(model.result) + ", errno=";
        FUZZ_CHECK(strncmp(client.GetLastFailure(), head.c_str(), head.size()) == 0);
        FUZZ_CHECK(strstr(client.GetLastFailure(), "secret") == nullptr);
        RecordReached("ClientRefused");
        return;
    }
    FUZZ_CHECK(channel != nullptr && client.GetLastFailure() == nullptr);
    CheckUnread(channel->GetSelectId(), reply, size, model.taken);
    RecordReached(which == 0 ? "ClientChannelSocks5" : "ClientChannelSocks4");
    channel->Disconnect();
    delete channel;
}

}  // namespace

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

    const uint8_t* reply = data + 1;
    const size_t replySize = size - 1;
    if (variant % 9 < 6) {
        Handshake(variant % 9, pair[0], reply, replySize);
        close(pair[0]);
    } else {
        // The client closes the socket it fails on, and its channel owns the one it
        // succeeds on.
        ThroughClient(variant % 9 - 6, pair[0], reply, replySize);
    }
    close(pair[1]);
    return 0;
}
