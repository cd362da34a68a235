// CFTDCSessionCallback: the owner of a front session (the user API) takes here every
// FTDC package that no subscriber takes. Called on the reactor thread with the header
// decoded and the window on the body; the package is valid only during the call. A
// negative result stops the processing of the bytes received with it, so return 0.
#ifndef VEMRA_COMM_FTDPROTOCOL_FTDCSESSIONCALLBACK_H
#define VEMRA_COMM_FTDPROTOCOL_FTDCSESSIONCALLBACK_H

class CFTDCPackage;
class CFTDCSession;

class CFTDCSessionCallback
{
public:
    virtual int HandlePackage(CFTDCPackage* package, CFTDCSession* session) = 0;

protected:
    ~CFTDCSessionCallback() {}
};

#endif
