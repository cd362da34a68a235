/*
 * Parse primes the current and lookahead characters; each GetNextToken call then reads one field
 * through NextChar and MakeWord and records its outcome in m_state, so the parser walks the line
 * once, from left to right.
 */
#include "foundation/utility/CSVParser.h"

#include <cstring>

namespace {

const char EMPTY_LINE[] = "";

char atLineEnd(char c)
{
    // Mapping line ends to zero makes them stop every loop exactly as the end of the text does.
    return c == '\n' || c == '\r' ? '\0' : c;
}

}  // namespace

CCSVParser::CCSVParser()
    : m_state(CSV_END),
      m_source(EMPTY_LINE),
      m_cursor(EMPTY_LINE),
      m_current('\0'),
      m_lookahead('\0')
{
    m_token[0] = '\0';
    m_separator[0] = ',';
    m_separator[1] = '\0';
}

CCSVParser::CCSVParser(const char* text) : CCSVParser()
{
    Parse(text);
}

void CCSVParser::Parse(const char* text)
{
    m_state = CSV_MORE;
    m_source = text != nullptr ? text : EMPTY_LINE;
    m_cursor = m_source;
    NextChar();
}

void CCSVParser::SetSeparator(char c)
{
    m_separator[0] = c;
}

void CCSVParser::NextChar()
{
    m_current = atLineEnd(*m_cursor);
    if (m_current != '\0') {
        ++m_cursor;
    }
    m_lookahead = atLineEnd(*m_cursor);
}

void CCSVParser::MakeWord(const char* stopSet)
{
    int length = 0;
    while (length < CSV_MAX_TOKEN && m_current != '\0') {
        if (strchr(stopSet, m_current) != nullptr) {
            // Only a quote followed by another quote is kept: in "a""b" the pair gives one quote,
            // and the token is a"b.
            if (m_current != '"' || m_lookahead != '"') {
                break;
            }
            NextChar();
        }
        m_token[length++] = m_current;
        NextChar();
    }
    m_token[length] = '\0';
}

const char* CCSVParser::GetNextToken()
{
    if (m_current == '"') {
        NextChar();
        MakeWord("\"");
        if (m_current != '"') {
            m_state = CSV_OPEN_QUOTE;
            return nullptr;
        }
        NextChar();
    } else {
        MakeWord(m_separator);
    }
    // Testing for zero first keeps a zero separator from matching the end of the line.
    if (m_current != '\0' && m_current == m_separator[0]) {
        m_state = CSV_MORE;
        NextChar();
        return m_token;
    }
    if (m_current == '\0') {
        m_state = CSV_END;
        return m_token;
    }
    m_state = CSV_AFTER_QUOTE;
    return nullptr;
}
