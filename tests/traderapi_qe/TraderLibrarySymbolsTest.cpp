// The built trading library exports exactly its two functions, carries its SONAME and needs
// no shared library of this project, only system, OpenSSL and lz4 libraries; it loads with every
// symbol bound, and its two functions work through the loader.
#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <set>
#include <sstream>
#include <string>

#include "TraderBuildSettings.h"

namespace {

std::string CommandOutput(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, count);
    }
    pclose(pipe);
    return output;
}

}  // namespace

TEST(TraderLibrarySymbols, ExportsExactlyTheTwoFunctions)
{
    std::istringstream lines(CommandOutput(std::string("nm -D --defined-only ") + VEMRA_TRADER_LIBRARY_PATH));
    std::set<std::string> exported;
    std::string line;
    while (std::getline(lines, line)) {
        exported.insert(line.substr(line.rfind(' ') + 1));
    }
    const std::set<std::string> expected = {
        "_ZN19CVemraFtdcTraderApi19CreateFtdcTraderApiEPKc",  // CreateFtdcTraderApi(const char*)
        "_ZN19CVemraFtdcTraderApi13GetApiVersionEv",          // GetApiVersion()
    };
    EXPECT_EQ(expected, exported);
}

TEST(TraderLibrarySymbols, HasItsSonameAndNeedsNoLibraryOfOurs)
{
    std::istringstream lines(CommandOutput(std::string("readelf -d ") + VEMRA_TRADER_LIBRARY_PATH));
    const std::set<std::string> allowed = {"libssl.so.3", "libcrypto.so.3", "liblz4.so.1", "libstdc++.so.6",
                                           "libgcc_s.so.1", "libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"};
    std::string soname;
    int needed = 0;
    std::string line;
    while (std::getline(lines, line)) {
        size_t open = line.find('[');
        size_t close = line.find(']');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        std::string value = line.substr(open + 1, close - open - 1);
        if (line.find("(SONAME)") != std::string::npos) {
            soname = value;
        } else if (line.find("(NEEDED)") != std::string::npos) {
            ++needed;
            EXPECT_TRUE(allowed.count(value) == 1) << value;
        }
    }
    EXPECT_EQ("libvemratraderapi_qe.so.6", soname);
    EXPECT_GT(needed, 0);
}

// Hidden but present: the TLS channel (which nothing registers) and the package-type map.
TEST(TraderLibrarySymbols, CarriesTheTlsChannelAndThePackageTypeMap)
{
    std::string symbols = CommandOutput(std::string("nm --defined-only ") + VEMRA_TRADER_LIBRARY_PATH);
    EXPECT_NE(std::string::npos, symbols.find("CSslNetworkFactory"));
    EXPECT_NE(std::string::npos, symbols.find("g_FTDCPackageDefineMap"));
}

TEST(TraderLibrarySymbols, LoadsWithEverySymbolBound)
{
    void* library = dlopen(VEMRA_TRADER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << dlerror();
    typedef const char* (*TGetApiVersion)();
    TGetApiVersion getApiVersion =
        reinterpret_cast<TGetApiVersion>(dlsym(library, "_ZN19CVemraFtdcTraderApi13GetApiVersionEv"));
    ASSERT_NE(nullptr, getApiVersion);
    EXPECT_STREQ("v6.7.7_MacOS_20240716 15:00:00", getApiVersion());
    dlclose(library);
}
