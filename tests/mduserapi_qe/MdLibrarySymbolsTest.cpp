// The built market-data library exports exactly its two functions, carries its SONAME, needs
// OpenSSL's libcrypto and lz4 but not libssl nor any library of this project, and loads with
// every symbol bound.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <cstdlib>
#include <set>
#include <string>

#include "MdBuildSettings.h"
#include "VemraFtdcUserApi.h"
#include "support/LibraryInspection.h"

namespace {

TEST(MdLibrarySymbols, ExportsExactlyTheTwoFunctions)
{
    std::set<std::string> exported = DefinedDynamicSymbols(VEMRA_MD_LIBRARY_PATH);
    const std::set<std::string> expected = {
        "_ZN15CVemraFtdcMdApi15CreateFtdcMdApiEPKcbb",  // CreateFtdcMdApi(const char*, bool, bool)
        "_ZN15CVemraFtdcMdApi13GetApiVersionEv",        // GetApiVersion()
    };
    EXPECT_EQ(expected, exported);
}

TEST(MdLibrarySymbols, HasItsSonameAndNeedsCryptoAndLz4Only)
{
    const CDynamicSection section = ReadDynamicSection(VEMRA_MD_LIBRARY_PATH);
    const std::set<std::string> allowed = {"libcrypto.so.3",      "liblz4.so.1", "libstdc++.so.6",
                                           "libgcc_s.so.1",       "libc.so.6",   "libm.so.6",
                                           "ld-linux-x86-64.so.2"};
    std::set<std::string> needed;
    for (const std::string& value : section.needed) {
        needed.insert(value);
        // Sanitizer builds add their runtime.
        bool sanitizer = value.rfind("libtsan", 0) == 0 || value.rfind("libasan", 0) == 0 ||
                         value.rfind("libubsan", 0) == 0;
        EXPECT_TRUE(allowed.count(value) == 1 || sanitizer) << value;
    }
    EXPECT_EQ("libvemramduserapi_qe.so.6", section.soname);
    EXPECT_EQ(1u, needed.count("libcrypto.so.3"));
    EXPECT_EQ(1u, needed.count("liblz4.so.1"));
}

// The package-type map is built at load like the field descriptions; the TLS channel and
// the collected-data helpers belong to the trading library only.
TEST(MdLibrarySymbols, CarriesThePackageTypeMapButNoTlsChannel)
{
    std::string symbols = CommandOutput(std::string("nm --defined-only ") + VEMRA_MD_LIBRARY_PATH);
    EXPECT_NE(std::string::npos, symbols.find("g_FTDCPackageDefineMap"));
    EXPECT_EQ(std::string::npos, symbols.find("CSslNetworkFactory"));
    EXPECT_EQ(std::string::npos, symbols.find("AES_DecodeCollectData"));
}

TEST(MdLibrarySymbols, LoadsAndItsFunctionsWorkThroughTheLoader)
{
    void* library = dlopen(VEMRA_MD_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << dlerror();
    typedef const char* (*TGetApiVersion)();
    TGetApiVersion getApiVersion =
        reinterpret_cast<TGetApiVersion>(dlsym(library, "_ZN15CVemraFtdcMdApi13GetApiVersionEv"));
    ASSERT_NE(nullptr, getApiVersion);
    EXPECT_STREQ(CVemraFtdcUserApi::GetApiVersion(), getApiVersion());
    dlclose(library);
}

// Fatal and error lines name their source file relative to the source tree: the constant
// text holds "src/..." names and no path of the machine that built the library.
TEST(MdLibrarySymbols, NamesSourceFilesRelativeToTheSourceTree)
{
    const char* source = std::getenv("VEMRA_SOURCE_DIR");
    ASSERT_NE(nullptr, source);
    std::string strings = ReadOnlyStrings(VEMRA_MD_LIBRARY_PATH);
    EXPECT_NE(std::string::npos, strings.find("]  src/foundation/datastruct/CounterFlow.cpp\n"));
    // The address sanitizer names each instrumented module by its full path; shipped
    // builds carry no sanitizer.
#ifndef __SANITIZE_ADDRESS__
    EXPECT_EQ(std::string::npos, strings.find(std::string(source) + "/"));
#endif
}

}  // namespace
