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
#include "ftdfield/FTDFields.h"

const unsigned int TID_ReqSubMarketData = 0x4401;
const unsigned int TID_ReqUnSubMarketData = 0x4403;
const unsigned int TID_ReqSubMarketDataByExchange = 0x4405;
const unsigned int TID_ReqUnSubMarketDataByExchange = 0x4407;
const unsigned int TID_ReqSubForQuoteRsp = 0x4409;
const unsigned int TID_ReqUnSubForQuoteRsp = 0x440B;
const unsigned int TID_NtfMulticastChannelReady = 0x3013;

class CVemraSubscriptionPackager
{
public:
    // One CFTDSpecificInstrumentField per id: InstrumentID := its first 80 characters
    // (empty for a null entry), OldInstrumentID empty.
    template <class TSend>
    static int SendInstruments(CFTDCPackage* package, unsigned int tid, char** ids, int count, TSend send)
    {
        package->PreparePackage(tid, FTDC_CHAIN_LAST, 0x34);
        CFTDSpecificInstrumentField field;
        for (int i = 0; i < count; i++) {
            memset(&field, 0, sizeof(field));
            CopyBounded(field.InstrumentID, ids == nullptr ? nullptr : ids[i], 80);
            if (!Append(package, tid, &CFTDSpecificInstrumentField::m_Describe, &field, send)) {
                return -1;
            }
        }
        return send();
    }

    // One CFTDExchangeField per record: ExchangeID (8 characters), ExchangeName (60)
    // and ExchangeProperty; all empty when exchanges is null.
    template <class TSend>
    static int SendExchanges(CFTDCPackage* package, unsigned int tid, const CVemraFtdcExchangeField* exchanges,
                             int count, TSend send)
    {
        package->PreparePackage(tid, FTDC_CHAIN_LAST, 0x34);
        CFTDExchangeField field;
        for (int i = 0; i < count; i++) {
            memset(&field, 0, sizeof(field));
            if (exchanges != nullptr) {
                CopyBounded(field.ExchangeID, exchanges[i].ExchangeID, sizeof(exchanges[i].ExchangeID), 8);
                CopyBounded(field.ExchangeName, exchanges[i].ExchangeName, sizeof(exchanges[i].ExchangeName), 60);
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
    static int SendMulticastChannelReady(CFTDCPackage* package, const CFTDMulticastGroupInfoField* group, TSend send)
    {
        package->PreparePackage(TID_NtfMulticastChannelReady, FTDC_CHAIN_LAST, 0x34);
        package->AddField(&CFTDMulticastGroupInfoField::m_Describe, group);
        return send();
    }

private:
    // Appends field, first sending the package and preparing the next when it is full;
    // false when that send failed.
    template <class TSend>
    static bool Append(CFTDCPackage* package, unsigned int tid, const CFieldDescribe* describe, const void* field,
                       TSend& send)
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

    // Copies at most limit characters of src (read no further than srcSize) and a NUL.
    template <size_t N>
    static void CopyBounded(char (&dst)[N], const char* src, size_t srcSize, size_t limit)
    {
        size_t n = 0;
        if (src != nullptr) {
            size_t bound = srcSize < limit ? srcSize : limit;
            while (n < bound && n < N - 1 && src[n] != '\0') {
                n++;
            }
            memcpy(dst, src, n);
        }
        dst[n] = '\0';
    }
    template <size_t N>
    static void CopyBounded(char (&dst)[N], const char* src, size_t limit)
    {
        CopyBounded(dst, src, limit, limit);
    }
};

#endif
