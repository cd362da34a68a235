// CVemraSubscriptionPackager: fills the shared request package with subscription lists
// (one field per instrument or exchange) and the multicast-channel notice, and hands each
// full package to send. Every package is prepared with chain 'L', version 0x34 and request
// id 0. When a field no longer fits, the package is sent with the fields it holds and the
// next one starts with that field (34 instrument fields or 53 exchange fields fit a
// package); a list of zero or fewer entries still sends one package without fields.
//
// The caller holds the request mutex around the whole call (the package is shared) and
// judges beforehand, once, that the session takes the call's packages
// (InstrumentPackages, ExchangePackages: exactly the packages sent). send() is the
// session core's direct send, returning 0 or negative; a refusal ends the call at once
// and its result is the call's.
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
    // The packages a list of count entries is sent in.
    static int InstrumentPackages(int count)
    {
        return Packages(&CFTDSpecificInstrumentField::m_Describe, count);
    }
    static int ExchangePackages(int count)
    {
        return Packages(&CFTDExchangeField::m_Describe, count);
    }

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
            int result =
                Append(package, tid, &CFTDSpecificInstrumentField::m_Describe, &field, send);
            if (result != 0) {
                return result;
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
            int result = Append(package, tid, &CFTDExchangeField::m_Describe, &field, send);
            if (result != 0) {
                return result;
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
    // A field fits while the body keeps more room than its record (AllocField).
    static int Packages(const CFieldDescribe* describe, int count)
    {
        const int perPackage =
            (FTDC_PACKAGE_MAX_BODY - 1) / (FIELD_HEADER_LENGTH + describe->GetStreamSize());
        return count <= 0 ? 1 : (count - 1) / perPackage + 1;
    }

    // Appends field, first sending the package and preparing the next when it is full;
    // the send's result when it failed, else 0.
    template <class TSend>
    static int Append(CFTDCPackage* package, unsigned int tid, const CFieldDescribe* describe,
                      const void* field, TSend& send)
    {
        if (package->AddField(describe, field)) {
            return 0;
        }
        int result = send();
        if (result < 0) {
            return result;
        }
        package->PreparePackage(tid, FTDC_CHAIN_LAST, 0x34);
        package->AddField(describe, field);
        return 0;
    }
};

#endif
