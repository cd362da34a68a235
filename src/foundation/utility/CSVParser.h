// CCSVParser splits one line of separated text into its fields: double-quoted fields,
// a doubled quote inside them standing for one quote, and a separator that can be
// changed (',' by default). A zero byte, a line feed or a carriage return ends the line;
// the parser never reads past it. The source text is not owned and must stay alive
// while it is parsed. One thread uses a parser at a time.
#ifndef VEMRA_FOUNDATION_UTILITY_CSVPARSER_H
#define VEMRA_FOUNDATION_UTILITY_CSVPARSER_H

// Outcome of the last GetNextToken.
enum
{
    CSV_MORE = 0,        // a token and a separator after it: more tokens follow
    CSV_END = 1,         // the last token of the line
    CSV_OPEN_QUOTE = 2,  // a quoted token not closed before the end of the line
    CSV_AFTER_QUOTE = 3  // other characters after a closing quote (or a token cut
                         // at CSV_MAX_TOKEN characters)
};

const int CSV_MAX_TOKEN = 8192;

class CCSVParser
{
public:
    // Nothing to parse: state CSV_END; GetNextToken returns the empty token.
    CCSVParser();
    // Starts on text (a null text is an empty line).
    explicit CCSVParser(const char* text);
    virtual ~CCSVParser() = default;

    CCSVParser(const CCSVParser&) = delete;
    CCSVParser& operator=(const CCSVParser&) = delete;

    // Starts on a new line; the separator is kept.
    void Parse(const char* text);
    void SetSeparator(char c);

    // The next field, or null with state CSV_OPEN_QUOTE / CSV_AFTER_QUOTE. The result
    // points into the parser and is valid until the next call. After the last token, it
    // keeps returning the empty token with state CSV_END.
    const char* GetNextToken();
    int GetState() const { return m_state; }

    // Copies characters into the token up to one of stopSet (a doubled quote in stopSet
    // is copied as one quote), the end of the line, or CSV_MAX_TOKEN characters.
    void MakeWord(const char* stopSet);
    // Steps one character; at the end of the line current becomes 0 and the cursor stays.
    void NextChar();

private:
    int m_state;
    const char* m_source;
    char m_token[CSV_MAX_TOKEN + 1];
    const char* m_cursor;
    char m_current;
    char m_lookahead;
    char m_separator[2];
};

#endif
