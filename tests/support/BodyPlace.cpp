/*
 * Names a byte of a package body by walking its field headers and finding each field's description
 * in the package-type table. Each header is two big-endian bytes of FID and two of content length.
 * SameBody finds the first byte where two bodies differ and names it through BodyPlace in the
 * expected body.
 */
#include "support/BodyPlace.h"

#include <algorithm>
#include <cstdio>

#include "foundation/utility/FieldDescribe.h"
#include "ftdfield/PackageDefine.h"

namespace {

// The description of a field type by its FID, from the package-type table's rows.
const CFieldDescribe* DescribeOf(unsigned fid)
{
    // The first row that lists the FID supplies its description, so a FID listed in several rows
    // takes the earliest row's.
    for (const TPackageDefine& row : FTDPackageDefines) {
        for (int i = 0; i < row.fieldUseCount; i++) {
            if (static_cast<unsigned>(row.fieldUse[i].fid) == fid) {
                return row.fieldUse[i].fieldDescribe;
            }
        }
    }
    // An unknown FID is named "?", and its bytes are named only by their place in the content.
    return nullptr;
}

}  // namespace

std::string BodyPlace(const TFrontBytes& body, size_t offset)
{
    size_t start = 0;
    // The walk stops once fewer than four bytes remain, so a short trailing header reads as "past
    // the last field".
    for (int number = 1; start + 4 <= body.size(); number++) {
        const unsigned fid = static_cast<unsigned>(body[start] << 8 | body[start + 1]);
        const size_t length = static_cast<size_t>(body[start + 2] << 8 | body[start + 3]);
        const CFieldDescribe* describe = DescribeOf(fid);
        char id[16];
        snprintf(id, sizeof(id), "0x%04X", fid);
        const std::string field = std::string(describe != nullptr ? describe->GetName() : "?") +
                                  " (field " + std::to_string(number) + ", FID " + id + ")";
        // For a field starting at 10, offsets 10 and 11 are its FID and offsets 12 and 13 are its
        // length.
        if (offset < start + 4) {
            return field + " field header: its " + (offset < start + 2 ? "FID" : "length");
        }
        if (offset < start + 4 + length) {
            // The offset is counted from the first content byte. With start 10 and offset 17, at
            // is 3; a member at stream offset 2 of size 4 gives "its byte 1 of 4".
            const int at = static_cast<int>(offset - start - 4);
            for (int i = 0; describe != nullptr && i < describe->GetMemberCount(); i++) {
                const TMemberDesc* member = describe->GetMemberDesc(i);
                if (at >= member->nStreamOffset && at < member->nStreamOffset + member->nSize) {
                    return field + " " + member->szName + ", its byte " +
                           std::to_string(at - member->nStreamOffset) + " of " +
                           std::to_string(member->nSize);
                }
            }
            // A content byte that lies in no described member is named by its place alone.
            return field + " byte " + std::to_string(at);
        }
        start += 4 + length;
    }
    return "past the last field";
}

::testing::AssertionResult SameBody(const TFrontBytes& expected, const TFrontBytes& actual)
{
    const size_t common = std::min(expected.size(), actual.size());
    const size_t at = static_cast<size_t>(
        std::mismatch(expected.begin(), expected.begin() + static_cast<long>(common),
                      actual.begin())
            .first -
        expected.begin());
    // An equal common prefix with unequal lengths still fails; at is then the shorter body's
    // length.
    if (at == common && expected.size() == actual.size()) {
        return ::testing::AssertionSuccess();
    }
    char values[64];
    if (at < common) {
        snprintf(values, sizeof(values), ": 0x%02X wanted, 0x%02X sent", expected[at], actual[at]);
    } else {
        snprintf(values, sizeof(values), ": one body ends there");
    }
    return ::testing::AssertionFailure()
           << "the body differs first at byte " << at << ", " << BodyPlace(expected, at) << values
           << " (" << expected.size() << " bytes wanted, " << actual.size() << " sent)";
}
