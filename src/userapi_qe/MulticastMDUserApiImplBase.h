// CMulticastMDUserApiImplBase: the multicast market-data receiver of a user API object made
// with both the UDP and the multicast flag. It waits for the front to announce a group
// (NotifyGroupStatus), joins it on one candidate interface after another (the interface of
// the front connection first, then the system's in their order) until a datagram from the
// announced source arrives, tells the front through NotifyMulticastChannelReady, and then
// delivers the group's depth and request-for-quote records that pass the application's
// instrument and exchange subscriptions. Records of unsubscribed instruments still update
// the store.
//
// A socket that cannot be made or made non-blocking is a fatal runtime error; a group that
// cannot be bound or joined on a candidate moves on to the next candidate at once. A
// datagram longer than the receive buffer is dropped whole, never read cut short.
//
// Owns its reactor (deleted by Release), its socket, the subscription tables and the
// candidate list; not the user API object nor the front channel.
//
// Threads: the receiver's reactor thread runs the events, the watch timer, HandleInput and
// every callback (with the user API's m_mdMutex held). NotifyGroupStatus runs on the API
// reactor thread and only hands a copy of the group and of the front connection's local
// address over with an event, which may still be posted once the receiver's thread has
// been stopped. The subscription operations run on the application's threads under
// m_subscriptionMutex; the filter takes that mutex after m_mdMutex and never holds it
// during a callback.
#ifndef VEMRA_USERAPI_QE_MULTICASTMDUSERAPIIMPLBASE_H
#define VEMRA_USERAPI_QE_MULTICASTMDUSERAPIIMPLBASE_H

#include <netinet/in.h>

#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/event/EventHandler.h"
#include "foundation/event/Mutex.h"
#include "ftdfield/FTDFields.h"
#include "userapi_qe/UFStringType.h"
#include "userapi_qe/udpmdprotocol/UdpMDPackage.h"

class CChannel;
class CSelectReactor;
class CVemraFtdcUserApiImplBase;
struct CVemraFtdcExchangeField;

const int EV_MC_GROUP_INFO = 0x42000;
const int EV_MC_GROUP_LOST = 0x42001;
const int EV_MC_JOIN_NEXT = 0x42002;
const int TIMER_MC_WATCH = 1000;
const int MC_WATCH_JOINED_MS = 10000;
const int MC_WATCH_PAUSE_MS = 5000;
const int MC_RECV_BUFFER_SIZE = 2048;
const int MC_RECV_BUFFER_BYTES = 1048576;

class CMulticastMDUserApiImplBase : public CEventHandler
{
public:
    CMulticastMDUserApiImplBase(CSelectReactor* reactor, CVemraFtdcUserApiImplBase* userApi);
    // Once its thread has ended and nothing posts to it any more: frees the announcements
    // still queued, unhandled.
    ~CMulticastMDUserApiImplBase() override;

    // Reads one datagram; one from the announced source goes on to HandleDatagram.
    int HandleInput() override;
    // A datagram of length bytes from the announced source, read into the receive buffer
    // (GetReceiveBuffer; truncated: it was longer than the buffer): the first one readies
    // the feed, a 2-byte heartbeat and a truncated one are dropped, a depth or
    // request-for-quote record is delivered when it passes the subscriptions.
    int HandleDatagram(int length, bool truncated);
    char* GetReceiveBuffer() { return m_recvBuffer; }
    int HandleOutput() override;
    void OnTimer(int id) override;
    int HandleEvent(int id, unsigned int param, void* data) override;
    // m_socket for reading (-1 without a socket: polled at every pass), nothing for writing.
    void GetIds(int* readId, int* writeId) override;
    // Reads the candidate interfaces, registers for input and starts the reactor thread.
    virtual void Init();
    // Waits for the reactor thread: 1 when joined, 0 when the wait failed.
    virtual int Join();
    // Stops and joins the reactor thread: none of its callbacks runs once this returns
    // (any thread but the receiver's own; again, or before Init: nothing to do).
    void StopThread();
    // StopThread, then deletes this receiver, then its reactor.
    virtual void Release();
    // True on the receiver's own thread, the one that calls its callbacks (any thread).
    bool IsOwnThread() const;

    // Subscription tables (application threads): entries are set true or false, never
    // removed; a count of zero or less changes nothing; a null entry is the empty key.
    void SubscribeMarketData(char* ppInstrumentID[], int nCount);
    void UnSubscribeMarketData(char* ppInstrumentID[], int nCount);
    void SubscribeMarketDataByExchange(CVemraFtdcExchangeField* pExchange, int nCount);
    void UnSubscribeMarketDataByExchange(CVemraFtdcExchangeField* pExchange, int nCount);

    // API reactor thread: a group announced on channel (both set), or the front session lost
    // (both null).
    void NotifyGroupStatus(CFTDMulticastGroupInfoField* group, CChannel* channel);

private:
    // Test seams, reached through CMarketDataReceiverTestAccess (tests/support): the
    // candidates to use instead of the system's (before Init), and the candidates joined or
    // tried so far, in order.
    friend struct CMarketDataReceiverTestAccess;
    void SetInterfacesForTest(const std::vector<std::string>& interfaces);
    std::vector<std::string> GetJoinAttemptsForTest();
    bool IsChannelReadyForTest();
    // Whether the receiver's thread has been started and not yet joined.
    bool IsThreadStartedForTest() const;

    void GetInterfaceInfo();
    void PrepareInterface(const char* localAddress);
    void JoinNext();
    void JoinMulticastGroup(const char* address);
    void Clear(bool all);
    bool PassesFilter(const char* exchangeId, const char* instrumentId);
    void SetInstruments(char* ppInstrumentID[], int nCount, bool subscribed);
    void SetExchanges(CVemraFtdcExchangeField* pExchange, int nCount, bool subscribed);
    void OnIntlRtnDepthMarketData();
    void OnIntlRtnForQuoteRsp();

    CSelectReactor* m_pReactor;
    CVemraFtdcUserApiImplBase* m_pTcpUserApi;
    int m_socket;
    sockaddr_in m_source;
    CUdpMDPackage m_package;
    char m_recvBuffer[MC_RECV_BUFFER_SIZE];
    std::map<CUFStringType<80>, bool> m_instruments;
    std::map<CUFStringType<8>, bool> m_exchanges;
    std::list<CUFStringType<32>> m_interfaces;
    std::list<CUFStringType<32>>::iterator m_pCurrentInterface;
    CFTDMulticastGroupInfoField m_groupInfo;
    CChannel* m_pTcpChannel;
    bool m_bChannelReady;
    CMutex m_subscriptionMutex;
    // A group is announced and its front session not lost since (receiver's thread).
    bool m_bGroupAnnounced;

    bool m_bInterfacesGiven;
    std::mutex m_testMutex;
    std::vector<std::string> m_joinAttempts;
};

#endif
