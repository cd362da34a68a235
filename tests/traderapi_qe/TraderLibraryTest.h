// CTraderLibraryTest: fixture base of the tests that drive the built trading library, opened
// with dlopen, against a scripted loopback front. OpenLibrary loads the library, picks a fresh
// counter-file prefix and gives its CreateFtdcTraderApi (a fatal test failure when either is
// missing); the derived SetUp makes m_api and starts m_script in the order it needs; StartApi
// registers a callback object and the front and calls Init. TearDown releases m_api, stops
// the script, closes the library and removes the prefix's files.
// Test thread only.
#ifndef VEMRA_TESTS_TRADERAPI_QE_TRADERLIBRARYTEST_H
#define VEMRA_TESTS_TRADERAPI_QE_TRADERLIBRARYTEST_H

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "TraderBuildSettings.h"
#include "VemraFtdcTraderApi.h"
#include "support/SetText.h"
#include "support/TraderFrontScript.h"
#include "support/UserApiFront.h"
#include "support/UserApiTestUtil.h"

typedef CVemraFtdcTraderApi* (*TCreateFtdcTraderApi)(const char*);

class CTraderLibraryTest : public ::testing::Test
{
protected:
    void OpenLibrary(TCreateFtdcTraderApi* create)
    {
        m_library = dlopen(VEMRA_TRADER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, m_library) << dlerror();
        *create = reinterpret_cast<TCreateFtdcTraderApi>(
            dlsym(m_library, "_ZN19CVemraFtdcTraderApi19CreateFtdcTraderApiEPKc"));
        ASSERT_NE(nullptr, *create);
        m_prefix = MakeTempPrefix();
    }

    void TearDown() override
    {
        if (m_api != nullptr) {
            m_api->Release();
        }
        m_script.Stop();
        if (m_library != nullptr) {
            dlclose(m_library);
        }
        std::filesystem::remove_all(m_prefix);
    }

    // Gives m_api its callback object and the scripted front, and starts it (Init).
    void StartApi(CVemraFtdcTraderSpi* spi)
    {
        m_api->RegisterSpi(spi);
        std::string address = m_front.Address();
        m_api->RegisterFront(&address[0]);
        m_api->Init();
    }

    // The authentication and login of the scripted front's demonstration user; the
    // library's result.
    int RequestDemoAuthenticate(int requestId)
    {
        CVemraFtdcReqAuthenticateField auth = {};
        SetText(auth.BrokerID, "9999");
        SetText(auth.UserID, "demo01");
        SetText(auth.AppID, "vemra_demo_1.0");
        SetText(auth.AuthCode, "DEMOAUTHCODE0001");
        return m_api->ReqAuthenticate(&auth, requestId);
    }
    int RequestDemoLogin(int requestId)
    {
        CVemraFtdcReqUserLoginField login = {};
        SetText(login.BrokerID, "9999");
        SetText(login.UserID, "demo01");
        SetText(login.Password, "demo-password");
        char systemInfo[20];
        std::memset(systemInfo, 's', sizeof(systemInfo));
        return m_api->ReqUserLogin(&login, requestId, sizeof(systemInfo), systemInfo);
    }

    void* m_library = nullptr;
    std::string m_prefix;
    CUserApiFront m_front;
    CTraderFrontScript m_script{m_front};
    CVemraFtdcTraderApi* m_api = nullptr;
};

#endif
