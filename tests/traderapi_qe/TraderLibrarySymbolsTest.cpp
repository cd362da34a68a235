// The built trading library exports exactly its two functions, carries its SONAME and needs
// no shared library of this project, only system, OpenSSL and lz4 libraries; it loads with every
// symbol bound, and its two functions work through the loader.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <cstdlib>
#include <set>
#include <string>

#include "TraderBuildSettings.h"
#include "support/LibraryInspection.h"

TEST(TraderLibrarySymbols, ExportsExactlyTheTwoFunctions)
{
    std::set<std::string> exported = DefinedDynamicSymbols(VEMRA_TRADER_LIBRARY_PATH);
    const std::set<std::string> expected = {
        "_ZN19CVemraFtdcTraderApi19CreateFtdcTraderApiEPKc",  // CreateFtdcTraderApi(const char*)
        "_ZN19CVemraFtdcTraderApi13GetApiVersionEv",          // GetApiVersion()
    };
    EXPECT_EQ(expected, exported);
}

TEST(TraderLibrarySymbols, HasItsSonameAndNeedsNoLibraryOfOurs)
{
    const CDynamicSection section = ReadDynamicSection(VEMRA_TRADER_LIBRARY_PATH);
    const std::set<std::string> allowed = {"libssl.so.3",    "libcrypto.so.3",      "liblz4.so.1",
                                           "libstdc++.so.6", "libgcc_s.so.1",       "libc.so.6",
                                           "libm.so.6",      "ld-linux-x86-64.so.2"};
    int needed = 0;
    for (const std::string& value : section.needed) {
        ++needed;
        // Sanitizer builds add their runtime.
        bool sanitizer = value.rfind("libtsan", 0) == 0 || value.rfind("libasan", 0) == 0 ||
                         value.rfind("libubsan", 0) == 0;
        EXPECT_TRUE(allowed.count(value) == 1 || sanitizer) << value;
    }
    EXPECT_EQ("libvemratraderapi_qe.so.6", section.soname);
    EXPECT_GT(needed, 0);
}

// Hidden but present: the TLS channel (which nothing registers) and the package-type map.
TEST(TraderLibrarySymbols, CarriesTheTlsChannelAndThePackageTypeMap)
{
    std::string symbols =
        CommandOutput(std::string("nm --defined-only ") + VEMRA_TRADER_LIBRARY_PATH);
    EXPECT_NE(std::string::npos, symbols.find("CSslNetworkFactory"));
    EXPECT_NE(std::string::npos, symbols.find("g_FTDCPackageDefineMap"));
}

TEST(TraderLibrarySymbols, LoadsWithEverySymbolBound)
{
    void* library = dlopen(VEMRA_TRADER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << dlerror();
    typedef const char* (*TGetApiVersion)();
    TGetApiVersion getApiVersion = reinterpret_cast<TGetApiVersion>(
        dlsym(library, "_ZN19CVemraFtdcTraderApi13GetApiVersionEv"));
    ASSERT_NE(nullptr, getApiVersion);
    EXPECT_STREQ("v6.7.7_MacOS_20240716 15:00:00", getApiVersion());
    dlclose(library);
}

// Fatal and error lines name their source file relative to the source tree: the constant
// text holds "src/..." names and no path of the machine that built the library.
TEST(TraderLibrarySymbols, NamesSourceFilesRelativeToTheSourceTree)
{
    const char* source = std::getenv("VEMRA_SOURCE_DIR");
    ASSERT_NE(nullptr, source);
    std::string strings = ReadOnlyStrings(VEMRA_TRADER_LIBRARY_PATH);
    EXPECT_NE(std::string::npos, strings.find("]  src/foundation/datastruct/CounterFlow.cpp\n"));
    // The address sanitizer names each instrumented module by its full path; shipped
    // builds carry no sanitizer.
#ifndef __SANITIZE_ADDRESS__
    EXPECT_EQ(std::string::npos, strings.find(std::string(source) + "/"));
#endif
}
