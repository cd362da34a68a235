// The test seams of the user API object, which are private to it: the tests reach them
// only through this friend.
#ifndef VEMRA_TESTS_SUPPORT_USERAPIIMPLTESTACCESS_H
#define VEMRA_TESTS_SUPPORT_USERAPIIMPLTESTACCESS_H

#include "userapi_qe/VemraFtdcUserApiImplBase.h"

struct CUserApiImplTestAccess
{
    // The market-data receivers (null until made; any thread once Init has returned).
    static CUdpMDUserApiImplBase* GetUdpMDUserApiForTest(const CVemraFtdcUserApiImplBase* api)
    {
        return api->GetUdpMDUserApiForTest();
    }
    static CMulticastMDUserApiImplBase* GetMulticastMDUserApiForTest(
        const CVemraFtdcUserApiImplBase* api)
    {
        return api->GetMulticastMDUserApiForTest();
    }
    // The id of the current front session (0 when none).
    static unsigned int GetSessionIDForTest(const CVemraFtdcUserApiImplBase* api)
    {
        return api->GetSessionIDForTest();
    }
    // True while a thread waits in Join.
    static bool IsJoiningForTest(CVemraFtdcUserApiImplBase* api) { return api->IsJoiningForTest(); }
};

#endif
