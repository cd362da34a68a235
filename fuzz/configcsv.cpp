// Configuration files (name=value lines read by the GetConfig functions) and separated
// text (the CSV parser on one line, and a header line with a content line turned into a
// record of the catalogue). Values are asked for by the names the file itself holds, and
// each value read must be the one a reading of the file format of its own finds.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/utility/CSVParser.h"
#include "foundation/utility/CSVRecord.h"
#include "foundation/utility/Config.h"
#include "ftdfield/FTDFields.h"

namespace {

void Csv(const std::string& text, char separator)
{
    const size_t cut = text.find('\n');
    const std::string header = text.substr(0, cut);
    const std::string content = cut == std::string::npos ? std::string() : text.substr(cut + 1);

    CCSVParser parser(header.c_str());
    parser.SetSeparator(separator);
    for (int tokens = 0;; tokens++) {
        FUZZ_CHECK(tokens <= static_cast<int>(header.size()) + 1);
        const char* token = parser.GetNextToken();
        if (token == nullptr || parser.GetState() != CSV_MORE) {
            break;
        }
        FUZZ_CHECK(strlen(token) <= static_cast<size_t>(CSV_MAX_TOKEN));
    }

    CCSVRecord record;
    record.SetSeparator(separator);
    record.Analysis(header.c_str(), content.c_str());
    for (int i = 0; i < record.GetFieldCount(); i++) {
        const TCSVField& field = record.GetField(i);
        FUZZ_CHECK(field.name != nullptr);
        const char* value = record.GetFieldAsString(field.name);
        if (value != nullptr) {
            FUZZ_CHECK(strlen(value) < static_cast<size_t>(CSV_RECORD_BUFFER));
        }
        record.GetFieldAsInt(field.name);
        record.GetFieldAsDouble(field.name);
    }
    CFTDDepthMarketDataField depth;
    record.TransToStructWithNoCheck(&CFTDDepthMarketDataField::m_Describe,
                                    reinterpret_cast<char*>(&depth));
    CFTDReqUserLoginField login;
    record.TransToStruct(&CFTDReqUserLoginField::m_Describe, reinterpret_cast<char*>(&login));
}

// The value of name in a configuration file, as the format defines it: lines end after
// '\n' or at 12,799 characters, and each is a text up to its first NUL. A line of '\r'
// and '\n' only, or one starting with '#', is passed over; otherwise past leading '='
// the name runs to '=', '\r', '\n' or the end, and the value from after that '=' to
// '\r', '\n' or the end (empty without '='). The first line of the name gives the
// value; a line with no name ends the search, as does the end of the file (no value).
bool ModelConfigValue(const std::string& file, const std::string& name, std::string* value)
{
    size_t start = 0;
    while (start < file.size()) {
        size_t end = std::min(file.find('\n', start), file.size() - 1) + 1;
        end = std::min(end, start + 12799);
        std::string line = file.substr(start, end - start);
        start = end;
        line = line.substr(0, line.find('\0'));
        if (line.find_first_not_of("\r\n") == std::string::npos || line[0] == '#') {
            continue;
        }
        const size_t from = std::min(line.find_first_not_of('='), line.size());
        const size_t to = std::min(line.find_first_of("=\r\n", from), line.size());
        if (to == from) {
            return false;
        }
        if (line.compare(from, to - from, name) == 0 && name.size() == to - from) {
            value->clear();
            if (to < line.size() && line[to] == '=') {
                const size_t stop = std::min(line.find_first_of("\r\n", to + 1), line.size());
                *value = line.substr(to + 1, stop - to - 1);
            }
            return true;
        }
    }
    return false;
}

void Config(const uint8_t* data, size_t size)
{
    const std::string file = ScratchDirectory() + "fuzz.ini";
    WriteFile(file, data, size);
    // Ask for the name of every line (the text before its first '='), and one that is absent.
    std::vector<std::string> names = {"absent"};
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < text.size() && names.size() < 16) {
        size_t end = text.find('\n', start);
        std::string line =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t equals = line.find('=', line.find_first_not_of('='));
        names.push_back(line.substr(0, equals));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    for (const std::string& name : names) {
        if (name.find('\0') != std::string::npos) {
            continue;
        }
        char value[64];
        memset(value, 0x7E, sizeof(value));
        GetConfigStringNoRaise(file.c_str(), name.c_str(), value, static_cast<int>(sizeof(value)));
        // Found: the value's first 64 bytes, zero-filled; not found: the buffer untouched.
        char expected[64];
        std::string model;
        memset(expected, 0x7E, sizeof(expected));
        if (ModelConfigValue(text, name, &model)) {
            memset(expected, 0, sizeof(expected));
            memcpy(expected, model.data(), std::min(model.size(), sizeof(expected)));
        }
        FUZZ_CHECK(memcmp(value, expected, sizeof(value)) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 20000) {
        return -1;
    }
    const uint8_t mode = data[0];
    if (mode % 2 == 0) {
        Config(data + 1, size - 1);
        return 0;
    }
    const char separators[] = {',', ';', '|', '\t'};
    Csv(std::string(reinterpret_cast<const char*>(data + 1), size - 1),
        separators[(mode >> 1) % 4]);
    return 0;
}
