// CUdpMDPackage: one text record of the UDP and multicast market-data feeds in the package
// window (head to tail). Records: a login ("`0x00003000" id '~') or login answer
// ("`0x00003001" id '~'); a depth-market-data record ('`', 26 fields) or a request for
// quote ('#', 6 fields), each field followed by '^' and the record by '~'. An integer of
// -1 or a price not below DBL_MAX is the single byte 0xFF (no value).
//
// Writers (make*, set*Field) start at the beginning of the package's body and never write
// past its end: a record that does not fit gives -1 and an empty window. Readers
// (get*) never look past the window: the end of the received bytes reads as a NUL, a
// field cut short reads as 0 or empty, numeric fields look at their first 63 characters
// and text fields at their first 511. Read texts are cut to their member widths and
// NUL-terminated; read prices follow the near-zero rule.
//
// Not shared between threads: a user of one package from two threads serialises the use.
#ifndef VEMRA_USERAPI_QE_UDPMDPROTOCOL_UDPMDPACKAGE_H
#define VEMRA_USERAPI_QE_UDPMDPROTOCOL_UDPMDPACKAGE_H

#include <cstddef>

#include "foundation/datastruct/Package.h"

class CFTDDepthMarketDataField;
class CFTDForQuoteRspField;

// Record kinds (a numbering of the text records, not FTDC TIDs).
const unsigned int UDPMD_TID_NONE = 0;
const unsigned int UDPMD_TID_LOGIN = 0x3000;
const unsigned int UDPMD_TID_LOGIN_ANSWER = 0x3001;
const unsigned int UDPMD_TID_DEPTH_MARKET_DATA = 0xF101;
const unsigned int UDPMD_TID_FOR_QUOTE_RSP = 0xF102;

// Body size of a package made by CreatePackage (the reserve comes on top).
const int UDPMD_PACKAGE_SIZE = 1024;

class CUdpMDPackage : public CPackage
{
public:
    CUdpMDPackage();

    // 2.
    int GetActiveID() override;
    // The window's length: the whole window is one record.
    int ValidPackage() override;
    // Nothing to add; 0.
    int MakePackage() override;
    ~CUdpMDPackage() override;

    // The record kind of the window (UDPMD_TID_*).
    virtual unsigned int GetTID();
    // The number after the 11-character tag of a login or login answer (like atol); 0 for
    // any other record.
    virtual unsigned int GetTCPSessionID();
    // Write a login / login answer for the session id ("%d": ids from 2^31 read negative);
    // the record's length (no NUL counted), -1 when it does not fit.
    virtual int makeUserLogin(const unsigned int& sessionId);
    virtual int makeRspUserLogin(const unsigned int& sessionId);
    // Write a depth-market-data / request-for-quote record from a field record; the length
    // up to and including the '~' (a NUL follows outside the window), -1 when it does not
    // fit. The libraries never call them; they write what a feed sends.
    virtual int makeMarketData(const unsigned int& sequence, CFTDDepthMarketDataField* field);
    // Read the depth record in the window: sequence and the 25 members the record carries;
    // other members are not touched. Returns 0.
    virtual int getMarketData(unsigned int& sequence, CFTDDepthMarketDataField* field);
    virtual int makeForQuoteRsp(CFTDForQuoteRspField* field);
    // Read the request-for-quote record in the window into its six text members. Returns 0.
    virtual int getForQuoteRsp(CFTDForQuoteRspField* field);
    // Append one field and its '^' at the tail; false (window unchanged) when it would
    // not fit in the body with room left for the closing '~' and NUL.
    virtual bool setLongField(const unsigned int& value);
    virtual bool setDoubleField(const double& value);
    virtual bool setStringField(const char* text);
    // Read one field at position (an index into the window) and advance the position past
    // it (see the class comment). The text is valid until the next read of this package.
    virtual const char* getFieldAsString(int& position);
    virtual long getFieldAsLong(int& position);
    virtual double getFieldAsDouble(int& position);

    // A new package with a body of UDPMD_PACKAGE_SIZE bytes and reserve bytes in front.
    static CUdpMDPackage* CreatePackage(int reserve);

private:
    // Empties the window at the start of the body; false without a buffer.
    bool BeginRecord();
    // Appends length bytes at the tail, keeping room for keep more bytes; false when they
    // do not fit.
    bool Append(const char* bytes, size_t length, size_t keep);
    bool AppendText(const char* text, size_t maxLength);
    // Appends '~' and a NUL after it (outside the window); the record's length or -1.
    int EndRecord();
    int MakeLogin(const char* tag, unsigned int sessionId);
    // The field at position, where it stands in the window (its characters, without the '^'
    // and not NUL-terminated, in text and size) and position past it: 1 with a value, 0 cut
    // short (an empty text), -2 the no-value byte (numeric fields only).
    int FindField(int& position, bool numeric, const char** text, size_t* size);
    // As FindField, the text copied to m_fieldText (at most maxLength characters and a NUL).
    int ReadField(int& position, bool numeric, size_t maxLength);
    // The numeric field at position as getFieldAsLong / getFieldAsDouble read it; plainly:
    // the locale's decimal point is '.' and the rounding mode to nearest (asked once a record).
    long ReadLongField(int& position);
    double ReadPriceField(int& position, bool plainly);
    // Their reading of a field the short readers leave (kept out of line).
    [[gnu::noinline]] long ReadLongFieldAsTheCLibrary(int& position);
    [[gnu::noinline]] double ReadPriceFieldAsTheCLibrary(int& position, bool plainly);
    // The text field at position into member: at most width characters and a NUL.
    template <size_t size>
    void ReadTextField(int& position, char (&member)[size], size_t width);

    char m_fieldText[512];
    bool m_bWriteFailed;
};

#endif
