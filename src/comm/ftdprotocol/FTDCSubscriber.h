// CFTDCSubscriber: how the owner of a received flow (the user API, one per subscribed
// series) takes its packages. Called on the session's reactor thread: GetSequenceSeries
// when registered and unregistered, GetReceivedCount for every package of the series,
// HandleMessage only for the package numbered GetReceivedCount() + 1, which it must
// count. The package is valid only during the call.
#ifndef VEMRA_COMM_FTDPROTOCOL_FTDCSUBSCRIBER_H
#define VEMRA_COMM_FTDPROTOCOL_FTDCSUBSCRIBER_H

class CFTDCPackage;

class CFTDCSubscriber
{
public:
    virtual ~CFTDCSubscriber() {}
    virtual void SetCommPhaseNo(unsigned short phase) = 0;
    virtual unsigned short GetSequenceSeries() = 0;
    virtual int GetReceivedCount() = 0;
    virtual void HandleMessage(CFTDCPackage* package) = 0;
};

#endif
