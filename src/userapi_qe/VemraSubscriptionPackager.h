// CVemraSubscriptionPackager: fills the shared request package with subscription lists
// (one field per instrument or exchange) and the multicast-channel notice, and hands each
// full package to send. Every package is prepared with chain 'L', version 0x34 and request
// id 0. When a field no longer fits, the package is sent with the fields it holds and the
// next one starts with that field (34 instrument fields or 53 exchange fields fit a
// package); a list of zero or fewer entries still sends one package without fields.
//
// The caller holds the request mutex around the whole call (the package is shared);
// send() is the session core's direct send, returning 0 or -1 (no session). A -1 ends
// the call at once: the entries of the refused package and those after it are not sent.
// Null arrays with a positive count are read as that many empty entries.
#ifndef VEMRA_USERAPI_QE_VEMRASUBSCRIPTIONPACKAGER_H
#define VEMRA_USERAPI_QE_VEMRASUBSCRIPTIONPACKAGER_H

#include <cstring>

#include "VemraFtdcRecords.h"
#include "comm/ftdprotocol/FTDCPackage.h"
#include "foundation/utility/CopyText.h"
#include "ftdfield/FTDFields.h"
#include "ftdfield/FTDPackageTids.h"

class CVemraSubscriptionPackager
{
public:
    // One CFTDSpecificInstrumentField per id: InstrumentID := its first 80 characters
    // (empty for a null entry), OldInstrumentID empty.
    template <class TSend>
    static int SendInstruments(CFTDCPackage* package, unsigned int tid, char** ids, int count,
                               TSend send)
    {
        package->PreparePackage(tid, FTDC_CHAIN_LAST, 0x34);
        CFTDSpecificInstrumentField field;
        for (int i = 0; i < count; i++) {
            memset(&field, 0, sizeof(field));
            CopyText(field.InstrumentID, ids == nullptr ? nullptr : ids[i], 80, 80);
            if (!Append(package, tid, &CFTDSpecificInstrumentField::m_Describe, &field, send)) {
                return -1;
            }
        }
        return send();
    }

    // One CFTDExchangeField per record: ExchangeID (8 characters), ExchangeName (60)
    // and ExchangeProperty; all empty when exchanges is null.
    template <class TSend>
    static int SendExchanges(CFTDCPackage* package, unsigned int tid,
                             const CVemraFtdcExchangeField* exchanges, int count, TSend send)
    {
        package->PreparePackage(tid, FTDC_CHAIN_LAST, 0x34);
        CFTDExchangeField field;
        for (int i = 0; i < count; i++) {
            memset(&field, 0, sizeof(field));
            if (exchanges != nullptr) {
                CopyText(field.ExchangeID, exchanges[i].ExchangeID, sizeof(exchanges[i].ExchangeID),
                         8);
                CopyText(field.ExchangeName, exchanges[i].ExchangeName,
                         sizeof(exchanges[i].ExchangeName), 60);
                field.ExchangeProperty = exchanges[i].ExchangeProperty;
            }
            if (!Append(package, tid, &CFTDExchangeField::m_Describe, &field, send)) {
                return -1;
            }
        }
        return send();
    }

    // The multicast-channel notice with a copy of group.
    template <class TSend>
    static int SendMulticastChannelReady(CFTDCPackage* package,
                                         const CFTDMulticastGroupInfoField* group, TSend send)
    {
        package->PreparePackage(TID_NtfMulticastChannelReady, FTDC_CHAIN_LAST, 0x34);
        package->AddField(&CFTDMulticastGroupInfoField::m_Describe, group);
        return send();
    }

private:
    // Appends field, first sending the package and preparing the next when it is full;
    // false when that send failed.
    template <class TSend>
    static bool Append(CFTDCPackage* package, unsigned int tid, const CFieldDescribe* describe,
                       const void* field, TSend& send)
    {
        if (package->AddField(describe, field)) {
            return true;
        }
        if (send() < 0) {
            return false;
        }
        package->PreparePackage(tid, FTDC_CHAIN_LAST, 0x34);
        package->AddField(describe, field);
        return true;
    }
};

#endif
