// CProtocolCallback: the receiving side of a protocol layer. A lower layer hands a
// package up by calling HandlePackage on the reactor thread of its stack; the package
// is valid only during the call. A negative result refuses the package: the lower
// consumes nothing of the bytes it came from. Not owned through this interface.
#ifndef VEMRA_COMM_PROTOCOL_PROTOCOLCALLBACK_H
#define VEMRA_COMM_PROTOCOL_PROTOCOLCALLBACK_H

class CPackage;
class CProtocol;

class CProtocolCallback
{
public:
    virtual int HandlePackage(CPackage* package, CProtocol* lower) = 0;

protected:
    ~CProtocolCallback() {}
};

#endif
