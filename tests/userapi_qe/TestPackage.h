// Builds received FTDC packages for the user API tests: header values, fields in order
// and, for damaged bodies, a cut of the last bytes. Test thread only.
#ifndef VEMRA_TESTS_USERAPI_QE_TESTPACKAGE_H
#define VEMRA_TESTS_USERAPI_QE_TESTPACKAGE_H

#include <cstring>
#include <memory>

#include "comm/ftdprotocol/FTDCPackage.h"

struct TPackageReleaser
{
    void operator()(CFTDCPackage* p) const { p->Release(); }
};
typedef std::unique_ptr<CFTDCPackage, TPackageReleaser> TTestPackage;

inline TTestPackage MakeTestPackage(unsigned int tid, unsigned char chain = 'L',
                                    unsigned int requestId = 0)
{
    TTestPackage p(CFTDCPackage::CreatePackage(64));
    p->PreparePackage(tid, chain, 0x34);
    p->SetRequestId(requestId);
    return p;
}

// Appends a zero record of TField after fill has set some members.
template <class TField, class TFill>
void AddTestField(CFTDCPackage* p, TFill fill)
{
    TField f;
    memset(&f, 0, sizeof(f));
    fill(f);
    p->AddField(&TField::m_Describe, &f);
}

template <class TField>
void AddZeroField(CFTDCPackage* p)
{
    AddTestField<TField>(p, [](TField&) {});
}

#endif
