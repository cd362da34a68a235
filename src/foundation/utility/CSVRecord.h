// CCSVRecord pairs a header line (field names) with a content line (field values) of
// separated text, answers lookups by name as text, integer or double, and fills a
// fixed-layout record described by a CFieldDescribe from the values whose names match
// its member names. Names and values are copied into two buffers of CSV_RECORD_BUFFER
// bytes each; the tokens of one line that do not fit (with their zero bytes) are
// dropped: a header keeps the names before them, a content line leaves the fields from
// the first value that does not fit without a value. One thread uses a record at a time.
#ifndef VEMRA_FOUNDATION_UTILITY_CSVRECORD_H
#define VEMRA_FOUNDATION_UTILITY_CSVRECORD_H

#include <cstddef>
#include <cstring>
#include <map>
#include <vector>

class CFieldDescribe;

const int CSV_RECORD_BUFFER = 4096;

struct TCSVField
{
    const char* name;
    const char* value;  // null until a content line gives one
};

class CCSVRecord
{
public:
    CCSVRecord();
    virtual ~CCSVRecord() = default;

    CCSVRecord(const CCSVRecord&) = delete;
    CCSVRecord& operator=(const CCSVRecord&) = delete;

    void SetSeparator(char c) { m_separator = c; }

    // AnalysisFieldName(header) then AnalysisFieldContent(content); true.
    bool Analysis(const char* header, const char* content);
    // Replaces the names (and forgets every value); true.
    bool AnalysisFieldName(const char* header);
    // Gives the names their values in column order: missing values at the end of the
    // line are empty, values beyond the names ignored, a name seen twice keeps the later
    // column. A broken quote leaves the fields from there on without a value. True.
    bool AnalysisFieldContent(const char* content);

    // Copy text with its zero byte to the end of the name or content buffer; null when
    // it does not fit.
    const char* AppendNameToken(const char* text);
    const char* AppendContentToken(const char* text);

    // The value of name; null for an unknown name or one without a value.
    const char* GetFieldAsString(const char* name);
    // The decimal value of the value's leading digits (sign allowed, saturating at the
    // int range); 0 for an unknown name or a missing value.
    int GetFieldAsInt(const char* name);
    // The value read as a double; the largest double (standing for no value) for an
    // unknown name, a missing value or an empty value.
    double GetFieldAsDouble(const char* name);

    // Fills each member of describe from the value of the same name: MT_WORD and MT_INT
    // from GetFieldAsInt, MT_FLOAT and MT_DOUBLE from GetFieldAsDouble, MT_STRING zeroed,
    // then the value cut to size - 1 characters without its trailing blanks (a one-byte
    // member takes the first character); other codes are passed over. Returns false at
    // the first member without a value, leaving later members untouched.
    bool TransToStruct(CFieldDescribe* describe, char* record);
    // The same, but a member without a value is zeroed; always true.
    bool TransToStructWithNoCheck(CFieldDescribe* describe, char* record);

    int GetFieldCount() const { return static_cast<int>(m_fields.size()); }
    const TCSVField& GetField(int index) const { return m_fields[static_cast<size_t>(index)]; }

    // Byte-wise less-than of two texts.
    struct ltstr
    {
        bool operator()(const char* a, const char* b) const { return strcmp(a, b) < 0; }
    };

private:
    bool Fill(CFieldDescribe* describe, char* record, bool check);

    std::vector<TCSVField> m_fields;
    std::map<const char*, const char*, ltstr> m_nameMap;
    char m_nameBuffer[CSV_RECORD_BUFFER];
    int m_nameUsed;
    char m_contentBuffer[CSV_RECORD_BUFFER];
    int m_contentUsed;
    char m_separator;
};

#endif
