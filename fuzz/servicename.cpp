// Front, name-server and UDP addresses as the application registers them: the location
// text is parsed (scheme, host, port, rest, proxy part with user and password). A valid
// location yields texts that stay within the object and a display form without the
// password; a valid one names a host and ports from 1 to 65535 (SOCKS5 credentials a
// length byte can carry); an invalid one a reason.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "comm/network/ServiceName.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) {
        return -1;
    }
    // The location is a C text: it ends at the first zero byte.
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::string text(bytes, strnlen(bytes, size));
    CServiceName name(text.c_str());
    const char* texts[] = {
        name.GetScheme(),    name.GetHost(), name.GetRest(),     name.GetProxyType(),
        name.GetProxyHost(), name.GetUser(), name.GetPassword(), name.GetDisplayLocation(),
        name.GetReason()};
    size_t total = 0;
    for (const char* t : texts) {
        FUZZ_CHECK(t != nullptr);
        total += strlen(t);
    }
    FUZZ_CHECK(strcmp(name.GetLocation(), text.c_str()) == 0);
    if (!name.IsValid()) {
        FUZZ_CHECK(name.GetReason()[0] != '\0');
        return 0;
    }
    // A valid location names a host and carries ports that a socket address holds as
    // they are (never cut to 16 bits).
    FUZZ_CHECK(name.GetHost()[0] != '\0');
    FUZZ_CHECK(name.GetPort() >= 1 && name.GetPort() <= 65535);
    if (name.IsProxy()) {
        FUZZ_CHECK(name.GetProxyHost()[0] != '\0');
        FUZZ_CHECK(name.GetProxyPort() >= 1 && name.GetProxyPort() <= 65535);
        if (strcmp(name.GetProxyType(), "socks5") == 0) {
            FUZZ_CHECK(strlen(name.GetUser()) <= 255 && strlen(name.GetPassword()) <= 255);
        }
    }
    FUZZ_CHECK(total < 16 * (size + 16));
    if (name.IsProxy() && name.GetPassword()[0] != '\0') {
        // The display form is the location without the "user:password@" that opens the
        // rest (the rest runs to the end of the location).
        const std::string display = name.GetDisplayLocation();
        const std::string credentials =
            std::string(name.GetUser()) + ":" + name.GetPassword() + "@";
        const size_t rest = text.size() - strlen(name.GetRest());
        FUZZ_CHECK(text.compare(rest, credentials.size(), credentials) == 0);
        FUZZ_CHECK(display == text.substr(0, rest) + text.substr(rest + credentials.size()));
    }
    return 0;
}
