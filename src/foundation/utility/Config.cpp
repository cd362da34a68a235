/*
 * parseLine splits one line in place and serves both readers. CConfig's constructor reads a whole
 * file once into owned items that getConfig then scans in order. findConfig, behind the Get*
 * functions, reopens the file on every call and stops at the first matching name. CConfig reports
 * bad input and goes on; findConfig closes the file before raising a runtime error whose text
 * formatMessage builds.
 */
#include "foundation/utility/Config.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/base/FatalError.h"
#include "foundation/base/Path.h"
#include "foundation/datastruct/Memory.h"
#include "foundation/utility/Logger.h"
#include "foundation/utility/MonitorIndex.h"

CConfig* currentConfig = nullptr;

namespace {

const int CONFIG_LINE_BUFFER = 100;
const int CONFIG_FUNCTION_LINE_BUFFER = 12800;

enum TLineKind
{
    LINE_SKIP,
    LINE_NO_NAME,
    LINE_ITEM
};

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

// Splits one line read by fgets in place. name and value point into line; value is
// the empty text when the line has no '=' or nothing after it.
TLineKind parseLine(char* line, char** name, char** value)
{
    char* p = line;
    // Line-end characters are skipped only to tell a blank line apart; the name is then searched
    // for again from the line's start.
    while (isLineEnd(*p)) {
        ++p;
    }
    if (*p == '\0') {
        return LINE_SKIP;
    }
    if (line[0] == '#') {
        return LINE_SKIP;
    }
    p = line;
    // Leading '=' characters are passed over: "==a=b=c" gives the name a and the value b=c.
    while (*p == '=') {
        ++p;
    }
    *name = p;
    while (*p != '\0' && *p != '=' && !isLineEnd(*p)) {
        ++p;
    }
    // Only a run of '=' followed by the line end leaves the name empty, as in a line holding just
    // "=".
    if (p == *name) {
        return LINE_NO_NAME;
    }
    // Ending the name at its '=' makes the rest the value; with no '=', the value points at the
    // zero written over the line end, which is the empty text.
    if (*p == '=') {
        *p++ = '\0';
        *value = p;
        while (*p != '\0' && !isLineEnd(*p)) {
            ++p;
        }
        *p = '\0';
    } else {
        *p = '\0';
        *value = p;
    }
    return LINE_ITEM;
}

std::string formatMessage(const char* format, const char* a, const char* b)
{
    std::string text;
    // A first call with no buffer measures the text; the second writes it into length + 1 bytes,
    // leaving room for the terminator, which the final resize drops again.
    int length = snprintf(nullptr, 0, format, a, b);
    if (length > 0) {
        text.resize(static_cast<size_t>(length) + 1);
        snprintf(&text[0], text.size(), format, a, b);
        text.resize(static_cast<size_t>(length));
    }
    return text;
}

// Finds name in fileName. Returns true with the value copied into buffer; false when
// the item is missing (or a nameless line came first and raise is false).
bool findConfig(const char* fileName, const char* name, char* buffer, int size, bool raise)
{
    FILE* file = mfopen(fileName, "r");
    if (file == nullptr) {
        RAISE_RUNTIME_ERROR(formatMessage("config file [%s] not found", fileName, "").c_str());
    }
    std::string lineBuffer(CONFIG_FUNCTION_LINE_BUFFER, '\0');
    char* line = &lineBuffer[0];
    while (fgets(line, CONFIG_FUNCTION_LINE_BUFFER, file) != nullptr) {
        char* itemName = nullptr;
        char* itemValue = nullptr;
        TLineKind kind = parseLine(line, &itemName, &itemValue);
        if (kind == LINE_SKIP) {
            continue;
        }
        // A nameless line ends the search even if the item comes after it.
        if (kind == LINE_NO_NAME) {
            fclose(file);
            if (raise) {
                RAISE_RUNTIME_ERROR(
                    formatMessage("error in config file:[%s]-[%s]", fileName, name).c_str());
            }
            return false;
        }
        if (strcmp(itemName, name) == 0) {
            fclose(file);
            if (size > 0) {
                strncpy(buffer, itemValue, static_cast<size_t>(size));
            }
            return true;
        }
    }
    fclose(file);
    if (raise) {
        RAISE_RUNTIME_ERROR(
            formatMessage("can not get this config:[%s]-[%s]", fileName, name).c_str());
    }
    return false;
}

}  // namespace

CConfigItem::CConfigItem(const char* name, const char* value)
    : m_name(stringMemory.dup(name)), m_value(stringMemory.dup(value != nullptr ? value : ""))
{
}

CConfigItem::~CConfigItem()
{
    checkType("CConfigItem", __FILE__, __LINE__);
}

bool CConfigItem::isA(const char* className)
{
    return strcmp(className, "CConfigItem") == 0 || CBaseObject::isA(className);
}

const char* CConfigItem::getType()
{
    return "CConfigItem";
}

void CConfigItem::output(CLogger* logger, int indent)
{
    checkType("CConfigItem", __FILE__, __LINE__);
    logger->output(indent, 0, "CConfigItem:%s=%s", m_name, m_value);
}

CConfig::CConfig(const char* fileName)
{
    FILE* file = mfopen(fileName, "rt");
    if (file == nullptr) {
        // An unreadable file leaves the configuration empty, so getConfig then returns the empty
        // text for every name.
        stdEventMonitor.report(2, "EnvError", "can not open config file %s", fileName);
        return;
    }
    char line[CONFIG_LINE_BUFFER];
    while (fgets(line, sizeof(line), file) != nullptr) {
        char* name = nullptr;
        char* value = nullptr;
        TLineKind kind = parseLine(line, &name, &value);
        if (kind == LINE_NO_NAME) {
            // Unlike findConfig, a nameless line is only reported here, and reading goes on with
            // the next line.
            stdEventMonitor.report(2, "EnvError", "error in config file %s", fileName);
        } else if (kind == LINE_ITEM) {
            m_items.push_back(new CConfigItem(name, value));
        }
    }
    fclose(file);
}

CConfig::~CConfig()
{
    checkType("CConfig", __FILE__, __LINE__);
    for (CConfigItem* item : m_items) {
        delete item;
    }
}

const char* CConfig::getConfig(const char* name, int* iterator)
{
    int count = static_cast<int>(m_items.size());
    // With items a, b, a and *iterator at 0, successive calls return the first a (iterator 1), the
    // second a (iterator 3), then the empty text (iterator 4). A start past the count skips the
    // loop, so later calls keep returning the empty text.
    int start = iterator != nullptr && *iterator > 0 ? *iterator : 0;
    for (int i = start; i < count; ++i) {
        if (strcmp(m_items[static_cast<size_t>(i)]->getName(), name) == 0) {
            if (iterator != nullptr) {
                *iterator = i + 1;
            }
            return m_items[static_cast<size_t>(i)]->getValue();
        }
    }
    if (iterator != nullptr) {
        *iterator = count + 1;
    }
    return "";
}

bool CConfig::isA(const char* className)
{
    return strcmp(className, "CConfig") == 0 || CBaseObject::isA(className);
}

const char* CConfig::getType()
{
    return "CConfig";
}

void CConfig::output(CLogger* logger, int indent)
{
    checkType("CConfig", __FILE__, __LINE__);
    logger->output(indent, 0, "CConfig");
    logger->output(indent, 0, "{");
    for (CConfigItem* item : m_items) {
        item->output(logger, indent + 1);
    }
    logger->output(indent, 0, "}");
}

void GetConfigString(const char* fileName, const char* name, char* buffer, int size)
{
    findConfig(fileName, name, buffer, size, true);
}

int GetConfigInt(const char* fileName, const char* name)
{
    std::string value(CONFIG_FUNCTION_LINE_BUFFER, '\0');
    GetConfigString(fileName, name, &value[0], CONFIG_FUNCTION_LINE_BUFFER);
    // Forcing a zero at the last byte terminates a value that filled the buffer, which strncpy
    // leaves unterminated.
    value[CONFIG_FUNCTION_LINE_BUFFER - 1] = '\0';
    // The decimal digits at the very start, nothing else: no blank, no sign. A value
    // beyond the int range stays at INT_MAX.
    int number = 0;
    for (const char* digit = value.c_str(); *digit >= '0' && *digit <= '9'; ++digit) {
        // The test runs before the multiply: with a 32-bit int, at 214748364 a digit 8 gives
        // (2147483647 - 8) / 10 = 214748363, so the result is INT_MAX, while a digit 7 still gives
        // 2147483647.
        if (number > (INT_MAX - (*digit - '0')) / 10) {
            return INT_MAX;
        }
        number = number * 10 + (*digit - '0');
    }
    return number;
}

void GetConfigStringNoRaise(const char* fileName, const char* name, char* buffer, int size)
{
    findConfig(fileName, name, buffer, size, false);
}
