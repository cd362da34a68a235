/*
 * AnalysisFieldName copies the header's names into the name buffer and lists them in m_fields.
 * AnalysisFieldContent copies one content line's values into the content buffer, pairs them with
 * the fields in column order and indexes them by name in m_nameMap. Every lookup and Fill goes
 * through that map. A header must therefore be analysed before its content line, and each new
 * header or content line drops the values of the last one. Fill writes each value into the record
 * at its member's offset.
 */
#include "foundation/utility/CSVRecord.h"

#include <cfloat>
#include <climits>
#include <cstdlib>

#include "foundation/utility/CSVParser.h"
#include "foundation/utility/FieldDescribe.h"

namespace {

const char* appendToken(char* buffer, int& used, const char* text)
{
    size_t length = strlen(text) + 1;
    // The length counts the zero byte: with 4090 bytes used, "abcde" needs 6 and just fits, while
    // "abcdef" needs 7 and is refused.
    if (length > static_cast<size_t>(CSV_RECORD_BUFFER - used)) {
        return nullptr;
    }
    char* copy = buffer + used;
    memcpy(copy, text, length);
    used += static_cast<int>(length);
    return copy;
}

// atoi without its overflow: values beyond int saturate.
int leadingInt(const char* text)
{
    long value = strtol(text, nullptr, 10);
    // strtol works in long, so a value past the int range is clamped here instead of wrapping in a
    // cast.
    return value > INT_MAX ? INT_MAX : (value < INT_MIN ? INT_MIN : static_cast<int>(value));
}

template <typename T>
void store(char* record, int offset, T value)
{
    // memcpy lets a member sit at any offset, whether or not it is aligned for T.
    memcpy(record + offset, &value, sizeof(T));
}

}  // namespace

CCSVRecord::CCSVRecord() : m_nameUsed(0), m_contentUsed(0), m_separator(',')
{
    m_nameBuffer[0] = '\0';
    m_contentBuffer[0] = '\0';
}

bool CCSVRecord::Analysis(const char* header, const char* content)
{
    AnalysisFieldName(header);
    AnalysisFieldContent(content);
    return true;
}

bool CCSVRecord::AnalysisFieldName(const char* header)
{
    m_nameUsed = 0;
    m_fields.clear();
    // The map's keys point into the name buffer being reused, so the map is emptied along with the
    // names.
    m_nameMap.clear();
    CCSVParser parser;
    parser.SetSeparator(m_separator);
    parser.Parse(header);
    for (;;) {
        const char* token = parser.GetNextToken();
        if (token == nullptr) {
            break;
        }
        const char* name = AppendNameToken(token);
        if (name == nullptr) {
            break;
        }
        m_fields.push_back(TCSVField{name, nullptr});
        // Stopping once the state is no longer CSV_MORE keeps the header from adding the parser's
        // repeated empty token as names after its last field.
        if (parser.GetState() != CSV_MORE) {
            break;
        }
    }
    return true;
}

bool CCSVRecord::AnalysisFieldContent(const char* content)
{
    m_contentUsed = 0;
    // Values of an earlier line point into the buffer just emptied: forget them all.
    m_nameMap.clear();
    for (TCSVField& field : m_fields) {
        field.value = nullptr;
    }
    if (m_fields.empty()) {
        return true;
    }
    CCSVParser parser;
    parser.SetSeparator(m_separator);
    parser.Parse(content);
    for (TCSVField& field : m_fields) {
        // After the line's last token the parser keeps returning the empty token, so columns
        // missing at the end of the line get the empty value.
        const char* token = parser.GetNextToken();
        if (token == nullptr) {
            break;
        }
        const char* value = AppendContentToken(token);
        if (value == nullptr) {
            break;
        }
        field.value = value;
        // The map compares texts, so a name seen twice in the header is one key, and the later
        // column's value overwrites the earlier one.
        m_nameMap[field.name] = value;
    }
    return true;
}

const char* CCSVRecord::AppendNameToken(const char* text)
{
    return appendToken(m_nameBuffer, m_nameUsed, text);
}

const char* CCSVRecord::AppendContentToken(const char* text)
{
    return appendToken(m_contentBuffer, m_contentUsed, text);
}

const char* CCSVRecord::GetFieldAsString(const char* name)
{
    auto found = m_nameMap.find(name);
    return found == m_nameMap.end() ? nullptr : found->second;
}

int CCSVRecord::GetFieldAsInt(const char* name)
{
    const char* value = GetFieldAsString(name);
    return value == nullptr ? 0 : leadingInt(value);
}

double CCSVRecord::GetFieldAsDouble(const char* name)
{
    const char* value = GetFieldAsString(name);
    if (value == nullptr || value[0] == '\0') {
        return DBL_MAX;
    }
    return atof(value);
}

bool CCSVRecord::TransToStruct(CFieldDescribe* describe, char* record)
{
    return Fill(describe, record, true);
}

bool CCSVRecord::TransToStructWithNoCheck(CFieldDescribe* describe, char* record)
{
    return Fill(describe, record, false);
}

bool CCSVRecord::Fill(CFieldDescribe* describe, char* record, bool check)
{
    for (int i = 0; i < describe->GetMemberCount(); ++i) {
        const TMemberDesc* member = describe->GetMemberDesc(i);
        const char* value = GetFieldAsString(member->szName);
        if (value == nullptr && check) {
            return false;
        }
        int offset = member->nStructOffset;
        switch (member->nType) {
        case MT_WORD:
            store(record, offset,
                  static_cast<short>(value == nullptr ? 0 : GetFieldAsInt(member->szName)));
            break;
        case MT_INT:
            store(record, offset, value == nullptr ? 0 : GetFieldAsInt(member->szName));
            break;
        case MT_FLOAT:
            store(record, offset,
                  static_cast<float>(value == nullptr ? 0.0 : GetFieldAsDouble(member->szName)));
            break;
        case MT_DOUBLE:
            store(record, offset, value == nullptr ? 0.0 : GetFieldAsDouble(member->szName));
            break;
        case MT_STRING: {
            char* text = record + offset;
            int size = member->nSize;
            memset(text, 0, static_cast<size_t>(size));
            if (value == nullptr) {
                break;
            }
            if (size == 1) {
                text[0] = value[0];
                break;
            }
            // Copying size - 1 characters into zeroed bytes leaves the last byte zero; with size
            // 6, "ab   xy" becomes "ab   " and then "ab" once the trailing blanks are removed.
            strncpy(text, value, static_cast<size_t>(size - 1));
            for (int end = static_cast<int>(strlen(text)); end > 0 && text[end - 1] == ' '; --end) {
                text[end - 1] = '\0';
            }
            break;
        }
        default:
            break;
        }
    }
    return true;
}
