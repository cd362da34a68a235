#include "ftdfield/FTDCDebugBody.h"

#include "foundation/utility/FieldIterator.h"
#include "foundation/utility/FieldSet.h"
#include "foundation/utility/Logger.h"
#include "ftdfield/FTDCPackageDefineMap.h"

namespace {

// Room for the largest record of the catalogue, with a wide margin.
const int SCRATCH_RECORD_SIZE = 10000;

const TFieldUse* FindUse(const TPackageDefine* row, unsigned short fid)
{
    for (int i = 0; i < row->fieldUseCount; i++) {
        if (row->fieldUse[i].fid == fid) {
            return &row->fieldUse[i];
        }
    }
    return nullptr;
}

}  // namespace

void FTDC_DEBUG_BODY(unsigned int tid, CFieldSet* body, CLogger* logger)
{
    logger->output("\tFTDC PACKAGE CONTENT START\n");
    const TPackageDefine* row = g_FTDCPackageDefineMap.Lookup(tid);
    if (row == nullptr) {
        logger->output("\tCan't find package define [0x%08x]\n", tid);
        return;
    }
    alignas(8) char record[SCRATCH_RECORD_SIZE];
    const char* start = body->Address();
    for (CFieldTypeIterator it(start, start + body->Length()); !it.IsEnd(); it.Next()) {
        const TFieldUse* use = FindUse(row, it.GetFieldID());
        if (use == nullptr || use->fieldDescribe->GetStructSize() > SCRATCH_RECORD_SIZE) {
            continue;
        }
        it.Retrieve(use->fieldDescribe, record);
        FIELD_DEBUG(record, use->fieldDescribe, logger);
    }
    logger->output("\tFTDC PACKAGE CONTENT END\n");
}

// A plain name for the body dump: the catalogue's link options require it (--undefined),
// so every program and library linking the catalogue carries FTDC_DEBUG_BODY although
// nothing calls it.
extern "C" {
extern void (*const g_FTDCDebugBodyAnchor)(unsigned int, CFieldSet*, CLogger*);
void (*const g_FTDCDebugBodyAnchor)(unsigned int, CFieldSet*, CLogger*) = FTDC_DEBUG_BODY;
}
