// CUdpMDSessionCallback: where a UDP market-data session hands each received record (the
// UDP receiver). Called on the session's reactor thread; the package is valid only during
// the call. Not an owning interface: no destructor slot.
#ifndef VEMRA_USERAPI_QE_UDPMDPROTOCOL_UDPMDSESSIONCALLBACK_H
#define VEMRA_USERAPI_QE_UDPMDPROTOCOL_UDPMDSESSIONCALLBACK_H

class CUdpMDPackage;
class CUdpMDSession;

class CUdpMDSessionCallback
{
public:
    virtual int HandlePackage(CUdpMDPackage* package, CUdpMDSession* session) = 0;

protected:
    ~CUdpMDSessionCallback() {}
};

#endif
