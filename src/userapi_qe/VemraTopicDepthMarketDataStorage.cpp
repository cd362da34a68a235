/*
 * Keeps one depth record per instrument and updates it either from a full depth field or from the
 * component fields of an incremental body. For components, a table is built once from the package
 * definition of TID_IntlRtnDepthMarketData. For each component field id, it lists which member
 * goes to which offset of the depth record and how: doubles by the near-zero rule, bounded text,
 * or raw words and bytes. UpdateFromComponents finds the instrument through the update-time field.
 * It then walks the body's fields, retrieves each known component into a local buffer and applies
 * its copy list to the stored record.
 */
#include "userapi_qe/VemraTopicDepthMarketDataStorage.h"

#include <cstring>
#include <vector>

#include "foundation/base/FatalError.h"
#include "foundation/utility/CopyText.h"
#include "foundation/utility/FieldIterator.h"
#include "foundation/utility/FieldSet.h"
#include "ftdfield/FTDFields.h"
#include "ftdfield/FTDPackageTids.h"
#include "ftdfield/PackageDefine.h"
#include "userapi_qe/NearZeroRule.h"

namespace {

// Text bounds given to CopyText: 8 for day, time and exchange texts, 80 for instrument ids.
const size_t SHORT_TEXT = 8;
const size_t ID_TEXT = 80;

// Copies one double member of a full field into the record after the near-zero rule.
#define VEMRA_STORE_DOUBLE(to, from, member) (to)->member = ApplyNearZeroRule((from).member)

// The component fields of an incremental depth body are the field uses of its package
// type, the update-time field aside (it names the instrument). Each member of a component
// is copied to the depth record's member of the same name: doubles by the near-zero rule,
// texts bounded by both members (and terminated), other numbers and one-character codes
// as they are.
enum ECopyKind
{
    COPY_DOUBLE,  // by the near-zero rule
    COPY_TEXT,    // bounded by both members, terminated
    COPY_WORD,    // four bytes as they are
    COPY_BYTES    // fromSize bytes as they are
};

struct TMemberCopy
{
    ECopyKind kind;
    // from and to are byte offsets of the member in the component struct and in the depth record;
    // the sizes are the two members' declared sizes.
    int from;
    int to;
    int fromSize;
    int toSize;
};

struct TComponentCopy
{
    // fid keys the look-up table, describe is used to retrieve the component from a body, and
    // members is the copy list in the component's member order.
    int fid;
    const CFieldDescribe* describe;
    std::vector<TMemberCopy> members;
};

// Room for one retrieved component record.
const int kComponentRoom = 256;

// Linear search by exact member name; null when the describe has no member of that name.
const TMemberDesc* FindMember(const CFieldDescribe& describe, const char* name)
{
    for (int i = 0; i < describe.GetMemberCount(); i++) {
        if (strcmp(describe.GetMemberDesc(i)->szName, name) == 0) {
            return describe.GetMemberDesc(i);
        }
    }
    return nullptr;
}

std::vector<TComponentCopy> BuildComponentCopies()
{
    const TPackageDefine* package = nullptr;
    // The loop does not stop at a match, so the last define with this tid is the one used.
    for (const TPackageDefine& define : FTDPackageDefines) {
        if (define.tid == TID_IntlRtnDepthMarketData) {
            package = &define;
        }
    }
    // A missing package type or an unmatched member is raised as a design error when the table is
    // first built, not on each update.
    if (package == nullptr) {
        RAISE_DESIGN_ERROR("No package type for incremental depth market data");
    }
    const CFieldDescribe& depth = CFTDDepthMarketDataField::m_Describe;
    std::vector<TComponentCopy> components;
    for (int u = 0; u < package->fieldUseCount; u++) {
        const CFieldDescribe* describe = package->fieldUse[u].fieldDescribe;
        // The update-time field is left out of the table because UpdateFromComponents reads it
        // separately to name the instrument.
        if (describe->GetFieldID() == CFTDMarketDataUpdateTimeField::FID) {
            continue;
        }
        // Each component is retrieved into a stack buffer of kComponentRoom bytes, so a larger
        // struct is refused here.
        if (describe->GetStructSize() > kComponentRoom) {
            RAISE_DESIGN_ERROR("Depth market data component too large");
        }
        TComponentCopy component{describe->GetFieldID(), describe, {}};
        for (int i = 0; i < describe->GetMemberCount(); i++) {
            const TMemberDesc* from = describe->GetMemberDesc(i);
            const TMemberDesc* to = FindMember(depth, from->szName);
            // Each member needs a depth member of the same name and type. Sizes must also match,
            // except for strings, whose copy is bounded by both sizes.
            if (to == nullptr || to->nType != from->nType ||
                (from->nType != MT_STRING && to->nSize != from->nSize)) {
                RAISE_DESIGN_ERROR("Depth market data component member without its like");
            }
            // The kind is chosen in order: doubles, then strings whose depth member is longer than
            // one byte, then any other 4-byte member, then raw bytes for the rest, such as
            // one-character codes.
            ECopyKind kind = COPY_BYTES;
            if (from->nType == MT_DOUBLE) {
                kind = COPY_DOUBLE;
            } else if (from->nType == MT_STRING && to->nSize > 1) {
                kind = COPY_TEXT;
            } else if (from->nSize == 4) {
                kind = COPY_WORD;
            }
            component.members.push_back(
                {kind, from->nStructOffset, to->nStructOffset, from->nSize, to->nSize});
        }
        components.push_back(component);
    }
    return components;
}

// The components by field id: slot fid - lowest holds the index of the component with
// that id, or -1.
struct TComponentTable
{
    std::vector<TComponentCopy> components;
    int lowest = 0;
    std::vector<int> byFid;

    const TComponentCopy* Find(int fid) const
    {
        // The cast to unsigned makes an fid below lowest wrap to a huge slot, so one comparison
        // rejects both ends; e.g. lowest 100 and fid 99 gives slot 4294967295.
        const unsigned slot = static_cast<unsigned>(fid - lowest);
        if (slot >= byFid.size() || byFid[slot] < 0) {
            return nullptr;
        }
        return &components[static_cast<size_t>(byFid[slot])];
    }
};

TComponentTable BuildComponentTable()
{
    TComponentTable table;
    table.components = BuildComponentCopies();
    // An empty list leaves byFid empty, so every Find returns null.
    if (table.components.empty()) {
        return table;
    }
    int lowest = table.components.front().fid;
    int highest = lowest;
    for (const TComponentCopy& copy : table.components) {
        lowest = copy.fid < lowest ? copy.fid : lowest;
        highest = copy.fid > highest ? copy.fid : highest;
    }
    table.lowest = lowest;
    // The slots span lowest to highest; e.g. fids 100, 103 and 101 in that order give byFid [0, 2,
    // -1, 1]. With a duplicate fid, the later component's index is kept.
    table.byFid.assign(static_cast<size_t>(highest - lowest + 1), -1);
    for (size_t i = 0; i < table.components.size(); i++) {
        table.byFid[static_cast<size_t>(table.components[i].fid - lowest)] = static_cast<int>(i);
    }
    return table;
}

const TComponentTable& ComponentTable()
{
    // Built once, on first use; a function-local static is initialised only once even when several
    // threads call at the same time.
    static const TComponentTable table = BuildComponentTable();
    return table;
}

void ApplyComponent(const TComponentCopy& copy, const char* component, char* record)
{
    for (const TMemberCopy& member : copy.members) {
        const char* from = component + member.from;
        char* to = record + member.to;
        switch (member.kind) {
        case COPY_DOUBLE: {
            // memcpy reads and writes the double through raw bytes, so the offsets need not be
            // aligned for double.
            double value;
            memcpy(&value, from, sizeof(value));
            value = ApplyNearZeroRule(value);
            memcpy(to, &value, sizeof(value));
            break;
        }
        case COPY_TEXT: {
            // Copies at most min(fromSize, toSize - 1) characters, stopping at the first NUL, and
            // then terminates; e.g. fromSize 31 into toSize 9 copies up to 8 characters plus the
            // NUL.
            size_t bound = static_cast<size_t>(
                member.fromSize < member.toSize - 1 ? member.fromSize : member.toSize - 1);
            size_t length = strnlen(from, bound);
            memcpy(to, from, length);
            to[length] = '\0';
            break;
        }
        case COPY_WORD:
            memcpy(to, from, 4);
            break;
        case COPY_BYTES:
            memcpy(to, from, static_cast<size_t>(member.fromSize));
            break;
        }
    }
}

}  // namespace

CVemraTopicDepthMarketDataStorage::CVemraTopicDepthMarketDataStorage()
{
    // The one index the storage has; every look-up goes through it.
    m_pIndex = AddIndex(&CompareFuncBySequenceSeriesInstrumentID);
}

int CVemraTopicDepthMarketDataStorage::CompareFuncBySequenceSeriesInstrumentID(const void* a,
                                                                               const void* b)
{
    const CVemraTopicDepthMarketDataField* x =
        static_cast<const CVemraTopicDepthMarketDataField*>(a);
    const CVemraTopicDepthMarketDataField* y =
        static_cast<const CVemraTopicDepthMarketDataField*>(b);
    // Compares by series first and then by id, with strcmp's result clamped to -1, 0 or 1.
    if (x->SequenceSeries != y->SequenceSeries) {
        return x->SequenceSeries < y->SequenceSeries ? -1 : 1;
    }
    int c = strcmp(x->InstrumentID, y->InstrumentID);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

CVemraTopicDepthMarketDataField* CVemraTopicDepthMarketDataStorage::GetBySequenceSeriesInstrumentID(
    unsigned short series, const char* instrumentId)
{
    // Only the key members of the probe are read by the compare function.
    CVemraTopicDepthMarketDataField probe;
    // Only the key members are set on the probe; searchFirstEqual gives the first node that
    // compares equal, or null.
    probe.SequenceSeries = series;
    CopyText(probe.InstrumentID, instrumentId, ID_TEXT, ID_TEXT);
    CIndexNode* node = m_pIndex->searchFirstEqual(&probe);
    return node == nullptr ? nullptr : static_cast<CVemraTopicDepthMarketDataField*>(node->pObject);
}

CVemraTopicDepthMarketDataField* CVemraTopicDepthMarketDataStorage::FindOrAppend(
    const char* instrumentId)
{
    // Series 0 is the only series stored or looked up, so there is one record per instrument id.
    CVemraTopicDepthMarketDataField* p = GetBySequenceSeriesInstrumentID(0, instrumentId);
    if (p == nullptr) {
        CVemraTopicDepthMarketDataField zero;
        // The whole record is zeroed, so members never refreshed read as zero or as empty texts.
        memset(&zero, 0, sizeof(zero));
        CopyText(zero.InstrumentID, instrumentId, ID_TEXT, ID_TEXT);
        zero.SequenceSeries = 0;
        // p becomes the stored record that AppendData returns, and later updates write to that
        // record.
        p = AppendData(zero);
    }
    return p;
}

CVemraTopicDepthMarketDataField* CVemraTopicDepthMarketDataStorage::UpdateFromFull(
    const CFTDDepthMarketDataField& f)
{
    CVemraTopicDepthMarketDataField* p = FindOrAppend(f.InstrumentID);
    CopyText(p->TradingDay, f.TradingDay, SHORT_TEXT);
    CopyText(p->ExchangeID, f.ExchangeID, SHORT_TEXT);
    CopyText(p->UpdateTime, f.UpdateTime, SHORT_TEXT);
    CopyText(p->ActionDay, f.ActionDay, SHORT_TEXT);
    CopyText(p->InstrumentID, f.InstrumentID, ID_TEXT);
    CopyText(p->ExchangeInstID, f.ExchangeInstID, ID_TEXT);
    // Integer members and milliseconds are copied as they are; only the doubles below go through
    // the near-zero rule.
    p->Volume = f.Volume;
    p->UpdateMillisec = f.UpdateMillisec;
    p->BidVolume1 = f.BidVolume1;
    p->AskVolume1 = f.AskVolume1;
    p->BidVolume2 = f.BidVolume2;
    p->AskVolume2 = f.AskVolume2;
    p->BidVolume3 = f.BidVolume3;
    p->AskVolume3 = f.AskVolume3;
    p->BidVolume4 = f.BidVolume4;
    p->AskVolume4 = f.AskVolume4;
    p->BidVolume5 = f.BidVolume5;
    p->AskVolume5 = f.AskVolume5;
    VEMRA_STORE_DOUBLE(p, f, LastPrice);
    VEMRA_STORE_DOUBLE(p, f, PreSettlementPrice);
    VEMRA_STORE_DOUBLE(p, f, PreClosePrice);
    VEMRA_STORE_DOUBLE(p, f, PreOpenInterest);
    VEMRA_STORE_DOUBLE(p, f, OpenPrice);
    VEMRA_STORE_DOUBLE(p, f, HighestPrice);
    VEMRA_STORE_DOUBLE(p, f, LowestPrice);
    VEMRA_STORE_DOUBLE(p, f, Turnover);
    VEMRA_STORE_DOUBLE(p, f, OpenInterest);
    VEMRA_STORE_DOUBLE(p, f, ClosePrice);
    VEMRA_STORE_DOUBLE(p, f, SettlementPrice);
    VEMRA_STORE_DOUBLE(p, f, UpperLimitPrice);
    VEMRA_STORE_DOUBLE(p, f, LowerLimitPrice);
    VEMRA_STORE_DOUBLE(p, f, PreDelta);
    VEMRA_STORE_DOUBLE(p, f, CurrDelta);
    VEMRA_STORE_DOUBLE(p, f, BidPrice1);
    VEMRA_STORE_DOUBLE(p, f, AskPrice1);
    VEMRA_STORE_DOUBLE(p, f, BidPrice2);
    VEMRA_STORE_DOUBLE(p, f, AskPrice2);
    VEMRA_STORE_DOUBLE(p, f, BidPrice3);
    VEMRA_STORE_DOUBLE(p, f, AskPrice3);
    VEMRA_STORE_DOUBLE(p, f, BidPrice4);
    VEMRA_STORE_DOUBLE(p, f, AskPrice4);
    VEMRA_STORE_DOUBLE(p, f, BidPrice5);
    VEMRA_STORE_DOUBLE(p, f, AskPrice5);
    VEMRA_STORE_DOUBLE(p, f, AveragePrice);
    VEMRA_STORE_DOUBLE(p, f, BandingUpperPrice);
    VEMRA_STORE_DOUBLE(p, f, BandingLowerPrice);
    return p;
}

CVemraTopicDepthMarketDataField* CVemraTopicDepthMarketDataStorage::UpdateFromComponents(
    CFieldSet* body)
{
    CFTDMarketDataUpdateTimeField updateTime;
    // A result of zero means the body has no update-time field, so no record is found or created.
    if (body->GetSingleField(&CFTDMarketDataUpdateTimeField::m_Describe, &updateTime) == 0) {
        return nullptr;
    }
    // The update-time field's instrument id, time, milliseconds and action day are written before
    // any component is applied.
    CVemraTopicDepthMarketDataField* p = FindOrAppend(updateTime.InstrumentID);
    CopyText(p->InstrumentID, updateTime.InstrumentID, ID_TEXT);
    CopyText(p->UpdateTime, updateTime.UpdateTime, SHORT_TEXT);
    p->UpdateMillisec = updateTime.UpdateMillisec;
    CopyText(p->ActionDay, updateTime.ActionDay, SHORT_TEXT);

    // The offsets in the copy table are offsets of CVemraFtdcDepthMarketDataField, so the record
    // is addressed through that base part.
    char* record = reinterpret_cast<char*>(static_cast<CVemraFtdcDepthMarketDataField*>(p));
    const TComponentTable& components = ComponentTable();
    // Aligned to 8 so retrieved doubles sit at aligned offsets; its size is guaranteed to be
    // enough by the check in BuildComponentCopies.
    alignas(8) char component[kComponentRoom];
    const char* start = body->Address();
    // Walks every field of the body in order, so a repeated component overwrites what an earlier
    // one wrote.
    for (CFieldTypeIterator it(start, start + body->Length()); !it.IsEnd(); it.Next()) {
        const TComponentCopy* copy = components.Find(it.GetFieldID());
        // Fields without a table entry, the update-time field among them, are skipped.
        if (copy != nullptr) {
            it.Retrieve(copy->describe, component);
            ApplyComponent(*copy, component, record);
        }
    }
    return p;
}
