// The description of one field type: its field id (FID), record size, stream size and
// up to FIELD_MAX_MEMBERS members (type code, record offset, stream offset, size, name).
// It converts a record to its stream form (members packed in order, numbers big-endian)
// and back.
//
// Building: each field type owns one static description, constructed while the library
// loads with the type's describe routine, which calls SetupMember once per member in
// declaration order; SetupMember computes the stream offsets. A description that breaks
// its bounds (too many members, a name that does not fit, a member outside the record,
// a size that does not match its type code) is a fatal design error at load.
//
// Member flags, derived from the member name by SetupMember, so a generator needs to do
// nothing to get them:
//   opaque: the raw-byte arrays "CaptchaInfo", "FrontHandshakeData", "ApiHandshakeData"
//           and "ClientSystemInfo" (their length travels in the int member before them);
//   secret: names containing "password" (any case), names ending in "Pwd" (an account
//           password) or "Key" (key material), and the names "AuthCode", "AuthInfo",
//           "Captcha", "Token", "FirstOTP" and "SecondOTP" (one-time passwords), "Text"
//           (a texted login code), "PIN" and "BookPsw" (a booking password); dumps mask
//           their values.
//
// Received text is bounded: after StreamToStruct the last byte of every character array
// longer than one byte is zero, except the opaque arrays, which keep all their bytes.
//
// Speed: SetupMember also keeps a conversion plan up to date, so a description is ready
// after every call and needs no finishing step. Text members that follow each other
// without a gap in both the record and the stream form are merged into one copy; numbers
// are grouped by width into fixed-size byte swaps; a series of equal steps repeated at
// fixed distances (say, five price levels) is one step with a count; the text
// terminators are a list of record offsets. When the constructor's describe routine has
// set up all members and the processor has a byte-shuffle instruction (x86 SSSE3), the
// constructor also prepares shuffle tables that convert 16 bytes at a time; they need a
// record and a stream form of at least 16 bytes each and at most FIELD_SHUFFLE_CHUNKS
// 16-byte blocks together (so the largest catalogue types use the plan). A SetupMember call
// after the constructor drops them. Every way writes exactly the bytes the
// member-by-member rules write, except that a complete decode by table stores the
// record's padding bytes back with the values they had. A decode of fewer bytes than the
// stream size, or of a type whose members share record bytes, goes member by member.
// Conversions allocate nothing; record and stream must not overlap.
//
// Thread use: built once on the loading thread, read-only afterwards; any thread may
// encode and decode with a description without a lock.
#ifndef VEMRA_FOUNDATION_UTILITY_FIELDDESCRIBE_H
#define VEMRA_FOUNDATION_UTILITY_FIELDDESCRIBE_H

class CLogger;

// Member type codes.
enum
{
    MT_STRING = 0,  // char[n] (a one-character code is a plain char); n bytes as they are
    MT_WORD = 1,    // unsigned short; 2 bytes big-endian
    MT_INT = 2,     // int; 4 bytes big-endian
    MT_FLOAT = 3,   // float; 4 bytes reversed
    MT_DOUBLE = 4   // double; 8 bytes reversed
};

const int FIELD_MAX_MEMBERS = 100;
const int FIELD_NAME_LENGTH = 100;
const int FIELD_COMMENT_LENGTH = 100;
const int FIELD_MEMBER_NAME_LENGTH = 60;
// Room for shuffle tables: 16-byte blocks of the record and of the stream form together.
const int FIELD_SHUFFLE_CHUNKS = 80;

struct TMemberDesc
{
    int nType;          // MT_ code; other codes are skipped by the conversions
    int nStructOffset;  // offset in the record in memory
    int nStreamOffset;  // offset in the stream form: the sum of the sizes before it
    int nSize;          // bytes
    char szName[FIELD_MEMBER_NAME_LENGTH];
    bool bOpaque;  // raw bytes: not terminated on decode
    bool bSecret;  // masked in dumps
};

// One step of the conversion plan: nCount times nSize bytes (a text run, or a number of
// the width of its group) between a record offset and a stream offset, the k-th time at
// k * nStructStep and k * nStreamStep beyond them.
struct TFieldCodecOp
{
    int nStructOffset;
    int nStreamOffset;
    int nSize;
    int nCount;
    int nStructStep;
    int nStreamStep;
};

// 16 bytes of one side built from at most two 16-byte windows of the other side: byte i
// is FirstIndex[i] of the first window or SecondIndex[i] of the second, whichever is
// below 0x80; when both have the high bit it is zero (0x80) or, for a record byte that
// no member writes, left as it is (FirstIndex 0xC0).
struct alignas(16) TFieldShuffleChunk
{
    unsigned char FirstIndex[16];
    unsigned char SecondIndex[16];
    unsigned short nFirstWindow;
    unsigned short nSecondWindow;
    unsigned short nOffset;
    unsigned short nReserved;
};

class CFieldDescribe
{
public:
    // Stores fid, record size, name and description text, then calls describe once,
    // which appends the members (SetupMember). Texts that do not fit their room are a
    // fatal design error; describe may be null for a description filled later.
    CFieldDescribe(unsigned short fid, int structSize, const char* name, const char* comment,
                   void (*describe)());
    ~CFieldDescribe() {}

    CFieldDescribe(const CFieldDescribe&) = delete;
    CFieldDescribe& operator=(const CFieldDescribe&) = delete;

    // Appends one member at the current stream size. type: MT_ code; structOffset: its
    // offset in the record; size: its bytes (n for MT_STRING, 2, 4, 4, 8 for the others).
    void SetupMember(int type, int structOffset, int size, const char* name);

    // Writes the stream form of record (m_StreamSize bytes) to stream.
    void StructToStream(const char* record, char* stream) const;
    // Fills record (m_StructSize bytes) from length received stream bytes: a member not
    // wholly received zeroes the record from its offset to the end; bytes beyond the
    // last member are ignored; text members end in a zero byte (see above).
    void StreamToStruct(char* record, const char* stream, int length) const;

    unsigned short GetFieldID() const { return m_FieldID; }
    int GetStructSize() const { return m_StructSize; }
    int GetStreamSize() const { return m_StreamSize; }
    int GetMemberCount() const { return m_MemberCount; }
    const char* GetName() const { return m_Name; }
    const char* GetComment() const { return m_Comment; }
    const TMemberDesc* GetMemberDesc(int index) const { return &m_Members[index]; }

    unsigned short m_FieldID;
    char m_Comment[FIELD_COMMENT_LENGTH];
    int m_StructSize;
    int m_StreamSize;
    int m_MemberCount;
    char m_Name[FIELD_NAME_LENGTH];
    TMemberDesc m_Members[FIELD_MAX_MEMBERS];

private:
    void AddToPlan(const TMemberDesc& member);
    // Adds member to the last step of its group [groupStart, at) when it extends it, else
    // inserts a step at at; returns whether a step was inserted.
    bool AddOp(int groupStart, int at, const TMemberDesc& member);
    void StreamToStructInOrder(char* record, const char* stream, int length) const;
    void PrepareShuffle();
    bool AddShuffleChunks(const short* source, int size, int sourceSize, int* count,
                          int* groupEnds);

    // The plan: m_Ops[0, m_CopyEnd) text runs, [m_CopyEnd, m_Swap2End) 2-byte numbers,
    // [m_Swap2End, m_Swap4End) 4-byte numbers, [m_Swap4End, m_OpCount) 8-byte numbers.
    // Members of other type codes have no step.
    TFieldCodecOp m_Ops[FIELD_MAX_MEMBERS];
    int m_OpCount;
    int m_CopyEnd;
    int m_Swap2End;
    int m_Swap4End;
    // Record offsets of the last byte of every terminated text member.
    int m_Terminators[FIELD_MAX_MEMBERS];
    int m_TerminatorCount;
    // Set when two members share record bytes: the steps must then run in member order,
    // so StreamToStruct converts member by member.
    bool m_bOrderedDecode;
    // Shuffle tables, used when the flags are set: the encoding chunks, then the decoding
    // chunks, each direction in four groups (one window; two windows; one window with
    // bytes left as they are; two windows with such bytes). m_EncodeGroups and
    // m_DecodeGroups hold the end of each group in m_ShuffleChunks.
    bool m_bShuffleEncode;
    bool m_bShuffleDecode;
    int m_EncodeGroups[4];
    int m_DecodeGroups[4];
    TFieldShuffleChunk m_ShuffleChunks[FIELD_SHUFFLE_CHUNKS];
};

// Copy n bytes from src to dst in reverse order.
void ChangeEndianCopy2(char* dst, const char* src);
void ChangeEndianCopy4(char* dst, const char* src);
void ChangeEndianCopy8(char* dst, const char* src);

// Writes record member by member to logger at level 7: "\tFIELD [name] START\n", one
// line per member, "\tFIELD [name] END\n". Text is printed up to its zero byte and never
// beyond its member; secret and opaque members print as "[***]".
void FIELD_DEBUG(const char* record, const CFieldDescribe* describe, CLogger* logger);

#endif
