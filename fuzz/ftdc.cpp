// An FTDC package as the FTDC layer receives it: the 20-byte header is validated, every
// field record of the body is decoded through the field catalogue (the row of its TID for
// the debug dump, and each record by its FID whatever the row says), and the decoded
// package goes through the user API's response dispatch as the session core hands it
// over (callbacks to an application that takes every one).
#include <cstdint>
#include <map>

#include "FuzzSupport.h"
#include "VemraFtdcUserApi.h"
#include "comm/ftdprotocol/FTDCPackage.h"
#include "foundation/utility/FieldDescribe.h"
#include "foundation/utility/FieldIterator.h"
#include "ftdfield/FTDCDebugBody.h"
#include "ftdfield/PackageDefine.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"

namespace {

class CInput : public CFTDCPackage
{
public:
    CInput(const uint8_t* data, size_t size)
    {
        ConstructAllocate(static_cast<int>(size), 0);
        if (size > 0) {
            memcpy(AllocateMax(), data, size);
        }
    }
};

// Every field type the catalogue knows, by FID.
const std::map<unsigned short, const CFieldDescribe*>& Catalogue()
{
    static const std::map<unsigned short, const CFieldDescribe*> all = [] {
        std::map<unsigned short, const CFieldDescribe*> fields;
        for (const TPackageDefine& row : FTDPackageDefines) {
            for (int i = 0; i < row.fieldUseCount; i++) {
                fields[static_cast<unsigned short>(row.fieldUse[i].fid)] =
                    row.fieldUse[i].fieldDescribe;
            }
        }
        return fields;
    }();
    return all;
}

// Takes every callback and does nothing.
class CQuietSpi : public CVemraFtdcUserSpi
{
};

struct TFuzzApi
{
    TFuzzApi()
    {
        prefix = ScratchDirectory();
        api = static_cast<CVemraFtdcUserApiImpl*>(
            CVemraFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), false, false));
        api->RegisterSpi(&spi);
    }
    std::string prefix;
    CVemraFtdcUserApiImpl* api;
    CQuietSpi spi;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TFuzzApi fuzzApi;
    static CNullLogger logger;
    if (size > 65536 + FTDC_HEADER_LENGTH) {
        return -1;
    }
    CInput package(data, size);
    const int valid = package.ValidPackage();
    if (valid < 0) {
        return 0;
    }
    FUZZ_CHECK(valid == FTDC_HEADER_LENGTH + package.GetFTDCContentLength());
    FUZZ_CHECK(package.Length() == package.GetFTDCContentLength());

    FTDC_DEBUG_BODY(package.GetTransactionId(), &package, &logger);

    static char record[1 << 16];
    const std::map<unsigned short, const CFieldDescribe*>& catalogue = Catalogue();
    CFieldTypeIterator it(package.Address(), package.Address() + package.Length());
    for (; !it.IsEnd(); it.Next()) {
        auto found = catalogue.find(it.GetFieldID());
        if (found == catalogue.end()) {
            continue;
        }
        FUZZ_CHECK(found->second->GetStructSize() <= static_cast<int>(sizeof(record)));
        it.Retrieve(found->second, record);
        FIELD_DEBUG(record, found->second, &logger);
    }

    fuzzApi.api->HandleResponse(&package, package.GetSequenceSeries());
    return 0;
}
