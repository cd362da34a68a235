// The test seams of the two market-data receivers (UDP and multicast), which are private
// to them: the tests reach them only through this friend.
#ifndef VEMRA_TESTS_SUPPORT_MARKETDATARECEIVERTESTACCESS_H
#define VEMRA_TESTS_SUPPORT_MARKETDATARECEIVERTESTACCESS_H

#include <string>
#include <vector>

#include "foundation/event/SelectReactor.h"
#include "userapi_qe/MulticastMDUserApiImplBase.h"
#include "userapi_qe/UdpMDUserApiImplBase.h"

struct CMarketDataReceiverTestAccess
{
    static unsigned int GetLoginSessionIDForTest(CUdpMDUserApiImplBase* receiver)
    {
        return receiver->GetLoginSessionIDForTest();
    }
    static unsigned int GetSessionIDForTest(CUdpMDUserApiImplBase* receiver)
    {
        return receiver->GetSessionIDForTest();
    }
    static void SetInterfacesForTest(CMulticastMDUserApiImplBase* receiver,
                                     const std::vector<std::string>& interfaces)
    {
        receiver->SetInterfacesForTest(interfaces);
    }
    static std::vector<std::string> GetJoinAttemptsForTest(CMulticastMDUserApiImplBase* receiver)
    {
        return receiver->GetJoinAttemptsForTest();
    }
    static bool IsChannelReadyForTest(CMulticastMDUserApiImplBase* receiver)
    {
        return receiver->IsChannelReadyForTest();
    }
    // Whether the receiver's thread has been started and not yet joined.
    static bool IsThreadStartedForTest(const CUdpMDUserApiImplBase* receiver)
    {
        return receiver->IsThreadStartedForTest();
    }
    static bool IsThreadStartedForTest(const CMulticastMDUserApiImplBase* receiver)
    {
        return receiver->IsThreadStartedForTest();
    }
    // Entries in the multicast receiver's I/O list (1 once started; while its thread does
    // not run).
    static int GetIOCountForTest(const CMulticastMDUserApiImplBase* receiver)
    {
        return receiver->m_pReactor->GetIOCount();
    }
};

#endif
