/*
 * A headerless package: every byte held is one package, and making one adds nothing.
 */
#include "comm/nsprotocol/NsPackage.h"

CNsPackage::CNsPackage()
{
}

CNsPackage::~CNsPackage()
{
}

int CNsPackage::GetActiveID()
{
    return 0;
}

int CNsPackage::ValidPackage()
{
    return Length();
}

int CNsPackage::MakePackage()
{
    return 0;
}
