// CNsPackage: a package of the name-server layer. It has no header: every byte held is
// one package (the request is the user information as it stands, the reply whatever
// bytes arrive). Belongs to the thread of the stack that uses it.
#ifndef VEMRA_COMM_NSPROTOCOL_NSPACKAGE_H
#define VEMRA_COMM_NSPROTOCOL_NSPACKAGE_H

#include "foundation/datastruct/Package.h"

class CNsPackage : public CPackage
{
public:
    CNsPackage();
    ~CNsPackage() override;

    int GetActiveID() override;   // 0
    int ValidPackage() override;  // all bytes held
    int MakePackage() override;   // 0: adds no header
};

#endif
