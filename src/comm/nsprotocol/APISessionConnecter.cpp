#include "comm/nsprotocol/APISessionConnecter.h"

#include <unistd.h>
#include <cstdio>
#include <cstring>

#include "comm/network/Channel.h"
#include "comm/network/ClientBase.h"
#include "comm/network/ErrorLine.h"
#include "comm/network/NetworkFactory.h"
#include "comm/ptopudpnetwork/PTOPUdpNetworkFactory.h"
#include "comm/socksnetwork/SocksNetworkFactory.h"
#include "comm/tcpnetwork/TcpNetworkFactory.h"
#include "foundation/platform/MonotonicClock.h"

// The transports a front can be reached by. Referring to their factories here keeps
// them (and their registration in the chain) in every program that connects fronts,
// even when the libraries are linked from static archives.
CNetworkFactory* g_pAPISessionTransports[] = {&CTcpNetworkFactory::m_instance,
                                              &CSocksNetworkFactory::m_instance,
                                              &CPTOPUdpNetworkFactory::m_instance};

namespace {

const char kUnknownScheme[] = "scheme not tcp, tcp6, socks4, socks4a or socks5";
const uint64_t kFailureReportIntervalMs = 5000;

// The schemes the connect step opens: a stream socket over IPv4 or IPv6, directly or
// to a SOCKS proxy (whose types the service name itself checks).
bool IsFrontScheme(const CServiceName& name)
{
    return strcmp(name.GetScheme(), "tcp") == 0 || strcmp(name.GetScheme(), "tcp6") == 0 ||
           name.IsProxy();
}

}  // namespace

CAPISessionConnecter::CAPISessionConnecter(const char* location)
    : m_ServiceName(location),
      m_pChannel(nullptr),
      m_bFailureReported(false),
      m_nFailureReportedMs(0)
{
}

CAPISessionConnecter::~CAPISessionConnecter()
{
}

const char* CAPISessionConnecter::GetRefusal() const
{
    if (!m_ServiceName.IsValid()) {
        return m_ServiceName.GetReason();
    }
    return IsFrontScheme(m_ServiceName) ? "" : kUnknownScheme;
}

void CAPISessionConnecter::ReportRefusal(const char* role) const
{
    const char* fault = m_ServiceName.GetGrammarFault();
    if (fault != nullptr) {
        if (m_ServiceName.IsGrammarFaultDesign()) {
            REPORT_DESIGN_ERROR(fault);
        } else {
            REPORT_RUNTIME_ERROR(fault);
        }
    }
    printf("%s address \"%s\" refused: %s\n", role, m_ServiceName.GetDisplayLocation(),
           GetRefusal());
    fflush(stdout);
}

bool CAPISessionConnecter::ReportFailure(const char* role, const std::string& reason)
{
    std::string line;
    if (!TakeFailureLine(role, reason, &line)) {
        return false;
    }
    fputs(line.c_str(), stderr);
    return true;
}

bool CAPISessionConnecter::TakeFailureLine(const char* role, const std::string& reason,
                                           std::string* line)
{
    uint64_t now = CMonotonicClock::NowMs();
    if (m_bFailureReported && now - m_nFailureReportedMs < kFailureReportIntervalMs) {
        return false;
    }
    m_bFailureReported = true;
    m_nFailureReportedMs = now;
    *line = std::string(role) + " " + m_ServiceName.GetDisplayLocation() +
            " not reached: " + reason + "\n";
    return true;
}

CChannel* CAPISessionConnecter::ConnectChannel(int socket, std::string* failure)
{
    if (m_pChannel != nullptr) {
        return m_pChannel;
    }
    // CNetworkFactory::CreateChannel(name, socket), keeping the client's failure text.
    CClientBase* client = CNetworkFactory::GetInstance()->CreateClient(&m_ServiceName);
    if (client == nullptr) {
        close(socket);
        if (failure != nullptr) {
            *failure = kUnknownScheme;
        }
        return nullptr;
    }
    CChannel* channel = client->Connect(&m_ServiceName, socket);
    if (channel == nullptr && failure != nullptr) {
        const char* text = client->GetLastFailure();
        *failure = text != nullptr ? text : "no channel";
        // The transports' texts may end their line themselves.
        while (!failure->empty() && failure->back() == '\n') {
            failure->pop_back();
        }
    }
    delete client;
    if (channel != nullptr) {
        channel->SetRemoteLocation(m_ServiceName.GetDisplayLocation());
        m_pChannel = channel;
    }
    return channel;
}

void CAPISessionConnecter::ResetChannel(CChannel* channel)
{
    if (m_pChannel == channel) {
        m_pChannel = nullptr;
    }
}
