/*
 * Writes one record's members to the logger at level 7, one line each, taking names, type codes
 * and record offsets from the field description. Secret and opaque members show only a mask
 * instead of their value.
 */
#include <cfloat>
#include <cstring>

#include "foundation/utility/FieldDescribe.h"
#include "foundation/utility/Logger.h"

namespace {

const int DUMP_LEVEL = 7;

}  // namespace

void FIELD_DEBUG(const char* record, const CFieldDescribe* describe, CLogger* logger)
{
    logger->output(DUMP_LEVEL, "\tFIELD [%s] START\n", describe->GetName());
    for (int i = 0; i < describe->GetMemberCount(); i++) {
        const TMemberDesc* member = describe->GetMemberDesc(i);
        const char* value = record + member->nStructOffset;
        logger->output(DUMP_LEVEL, "\t\t\t[%s][%d]", member->szName, member->nType);
        // For type codes from MT_STRING to MT_DOUBLE the mask ends the line; other codes print
        // nothing after the name.
        if (member->bSecret || member->bOpaque) {
            if (member->nType >= MT_STRING && member->nType <= MT_DOUBLE) {
                logger->output(DUMP_LEVEL, "[***]\n");
            }
            continue;
        }
        switch (member->nType) {
        case MT_STRING:
            if (member->nSize == 1) {
                // A one-byte text is shown as its character code, for example 'A' as [65].
                logger->output(DUMP_LEVEL, "[%d]\n", static_cast<unsigned char>(*value));
            } else {
                // Never read past the member, terminated or not.
                const void* zero = memchr(value, '\0', static_cast<size_t>(member->nSize));
                // Example: a 10-byte member holding "AB" and then a zero prints [AB]; ten bytes
                // with no zero print all ten.
                int length = zero != nullptr
                                 ? static_cast<int>(static_cast<const char*>(zero) - value)
                                 : member->nSize;
                logger->output(DUMP_LEVEL, "[%.*s]\n", length, value);
            }
            break;
        case MT_WORD: {
            unsigned short word;
            // Values are copied out with memcpy because a member offset need not be aligned for
            // its type.
            memcpy(&word, value, sizeof(word));
            logger->output(DUMP_LEVEL, "[%d]\n", word);
            break;
        }
        case MT_INT: {
            int number;
            memcpy(&number, value, sizeof(number));
            logger->output(DUMP_LEVEL, "[%d]\n", number);
            break;
        }
        case MT_FLOAT: {
            float number;
            memcpy(&number, value, sizeof(number));
            logger->output(DUMP_LEVEL, "[%f]\n", static_cast<double>(number));
            break;
        }
        case MT_DOUBLE: {
            double number;
            memcpy(&number, value, sizeof(number));
            // The compare is exact, so only the value DBL_MAX counts as no value.
            if (number == DBL_MAX) {
                logger->output(DUMP_LEVEL, "[]\n");  // the "no value" mark
            } else {
                logger->output(DUMP_LEVEL, "[%lf]\n", number);
            }
            break;
        }
        default:
            break;
        }
    }
    logger->output(DUMP_LEVEL, "\tFIELD [%s] END\n", describe->GetName());
}
