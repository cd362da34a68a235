// An FTDC package as the FTDC layer receives it: the 20-byte header is validated, every
// field record of the body is decoded through the field catalogue (the row of its TID for
// the debug dump, and each record by its FID whatever the row says), and the decoded
// package goes through the user API's response dispatch as the session core hands it
// over (callbacks to an application that takes every one).
// A reading of the package format of its own checks the decoders: the header's members
// and length (version u8, chain u8, series u16, TID u32, sequence number u32, field count
// u16, content length u16, request id u32, all big-endian), the field records the walk
// finds (FID u16, length u16, content; a record running past the content ends the walk),
// and every member of every record decoded through the catalogue, read from the stream
// member by member (texts as sent, their last byte zero unless opaque; numbers
// big-endian; a member not wholly sent and all after it zero).
#include <cstdint>
#include <map>
#include <vector>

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

unsigned ModelNumber(const uint8_t* p, int size)
{
    unsigned value = 0;
    for (int i = 0; i < size; i++) {
        value = (value << 8) | p[i];
    }
    return value;
}

struct TModelField
{
    unsigned short fid;
    int offset;  // of its content in the body
    int length;
};

// The field records of a body, as the format cuts them.
std::vector<TModelField> ModelFields(const uint8_t* body, int length)
{
    std::vector<TModelField> fields;
    int at = 0;
    while (length - at >= 4) {
        const int size = static_cast<int>(ModelNumber(body + at + 2, 2));
        if (length - at - 4 < size) {
            break;
        }
        fields.push_back({static_cast<unsigned short>(ModelNumber(body + at, 2)), at + 4, size});
        at += 4 + size;
    }
    return fields;
}

// Each member of record as the stream form gives it.
void CheckMembers(const CFieldDescribe* describe, const char* record, const uint8_t* stream,
                  int length)
{
    bool cut = false;
    for (int i = 0; i < describe->GetMemberCount(); i++) {
        const TMemberDesc* member = describe->GetMemberDesc(i);
        const int size = member->nSize;
        const uint8_t* got = reinterpret_cast<const uint8_t*>(record + member->nStructOffset);
        const uint8_t* sent = stream + member->nStreamOffset;
        cut = cut || member->nStreamOffset + size > length;
        std::vector<uint8_t> want(static_cast<size_t>(size), 0);
        if (cut) {
            // A member not wholly sent reads zero, and so does every one after it.
        } else if (member->nType == MT_STRING) {
            memcpy(want.data(), sent, static_cast<size_t>(size));
            if (size > 1 && !member->bOpaque) {
                want[size - 1] = 0;
            }
        } else {
            for (int b = 0; b < size; b++) {
                want[b] = sent[size - 1 - b];  // big-endian sent, little-endian kept
            }
        }
        FUZZ_CHECK(memcmp(got, want.data(), static_cast<size_t>(size)) == 0);
    }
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
    const int content = size >= 20 ? static_cast<int>(ModelNumber(data + 14, 2)) : 0;
    if (size < 20 || static_cast<int>(size) < 20 + content) {
        FUZZ_CHECK(valid == -1);
        return 0;
    }
    FUZZ_CHECK(valid == 20 + content);
    FUZZ_CHECK(package.Length() == content);
    FUZZ_CHECK(content == 0 ||
               memcmp(package.Address(), data + 20, static_cast<size_t>(content)) == 0);
    FUZZ_CHECK(package.GetVersion() == data[0] && package.GetChain() == data[1]);
    FUZZ_CHECK(package.GetSequenceSeries() == ModelNumber(data + 2, 2));
    FUZZ_CHECK(package.GetTransactionId() == ModelNumber(data + 4, 4));
    FUZZ_CHECK(package.GetSequenceNumber() == ModelNumber(data + 8, 4));
    FUZZ_CHECK(package.GetFieldCount() == ModelNumber(data + 12, 2));
    FUZZ_CHECK(package.GetRequestId() == ModelNumber(data + 16, 4));

    FTDC_DEBUG_BODY(package.GetTransactionId(), &package, &logger);

    static char record[1 << 16];
    const std::map<unsigned short, const CFieldDescribe*>& catalogue = Catalogue();
    const uint8_t* body = data + 20;
    const std::vector<TModelField> fields = ModelFields(body, content);
    size_t walked = 0;
    CFieldTypeIterator it(package.Address(), package.Address() + package.Length());
    for (; !it.IsEnd(); it.Next(), walked++) {
        FUZZ_CHECK(walked < fields.size());
        const TModelField& field = fields[walked];
        FUZZ_CHECK(it.GetFieldID() == field.fid && it.GetFieldLength() == field.length);
        FUZZ_CHECK(it.GetFieldContent() == package.Address() + field.offset);
        auto found = catalogue.find(it.GetFieldID());
        if (found == catalogue.end()) {
            continue;
        }
        FUZZ_CHECK(found->second->GetStructSize() <= static_cast<int>(sizeof(record)));
        it.Retrieve(found->second, record);
        CheckMembers(found->second, record, body + field.offset, field.length);
        FIELD_DEBUG(record, found->second, &logger);
    }
    FUZZ_CHECK(walked == fields.size());

    fuzzApi.api->HandleResponse(&package, package.GetSequenceSeries());
    return 0;
}
