// Configuration files of name=value lines, one item a line.
//
// Syntax shared by every reader here: lines are read in text mode with a fixed buffer
// (99 characters for CConfig, 12799 for the Get* functions); a longer line is taken as
// several lines. A line of line-end characters only, or one whose very first character
// is '#', is skipped. Otherwise leading '=' characters are passed over, the name is the
// run up to the next '=' or line end, and the value everything after that '=' up to the
// line end (it may hold '='); a line with no '=' has the empty value. Nothing is trimmed.
// A line with no name (only '=') is an error.
//
// CConfig owns its items (file order); item texts live in stringMemory for the life of
// the process. CConfig never ends the process: an unreadable file or a nameless line is
// reported as event "EnvError" at level 2 through stdEventMonitor. GetConfigString and
// GetConfigInt end the process on a missing file or item; GetConfigStringNoRaise only on
// a missing file.
//
// No lock: a configuration is loaded and read by one thread at a time.
#ifndef VEMRA_FOUNDATION_UTILITY_CONFIG_H
#define VEMRA_FOUNDATION_UTILITY_CONFIG_H

#include <cstddef>
#include <vector>

#include "foundation/base/BaseObject.h"
#include "foundation/utility/ParameterMap.h"

class CConfigItem : public CBaseObject
{
public:
    // Copies both texts into stringMemory; a null value becomes the empty text.
    CConfigItem(const char* name, const char* value);
    ~CConfigItem() override;

    const char* getName() const { return m_name; }
    const char* getValue() const { return m_value; }
    // Store the pointer given (no copy): the caller keeps the text alive.
    void setName(const char* name) { m_name = name; }
    void setValue(const char* value) { m_value = value; }

    bool isA(const char* className) override;
    // "CConfigItem:%s=%s" (name, value) at indent, level 0.
    void output(CLogger* logger, int indent = 0) override;
    const char* getType() override;

private:
    const char* m_name;
    const char* m_value;
};

class CConfig : public CBaseObject, public CParameterMap
{
public:
    // Reads fileName (opened through mfopen, mode "rt"); see the header comment.
    explicit CConfig(const char* fileName);
    ~CConfig() override;

    CConfig(const CConfig&) = delete;
    CConfig& operator=(const CConfig&) = delete;

    // The value of the first item named name (exact, case-sensitive) at or after position
    // *iterator (0 when iterator is null; a negative position counts as 0). On a find at
    // i, *iterator becomes i + 1; when none is left the result is the empty text and
    // *iterator becomes the item count + 1.
    const char* getConfig(const char* name, int* iterator = nullptr) override;

    int getItemCount() const { return static_cast<int>(m_items.size()); }
    CConfigItem* getItem(int index) const { return m_items[static_cast<size_t>(index)]; }

    bool isA(const char* className) override;
    // "CConfig", "{" at indent, every item at indent + 1, "}" at indent; all level 0.
    void output(CLogger* logger, int indent = 0) override;
    const char* getType() override;

private:
    std::vector<CConfigItem*> m_items;
};

// The process-wide configuration other foundation classes consult; null unless a
// program sets it (the libraries never do).
extern CConfig* currentConfig;

// Copies the value of the first item named name in fileName into buffer: at most size
// bytes, the rest of size filled with zero bytes (so a value of size characters or more
// is not terminated; callers keep values shorter than size). Runtime errors:
// "config file [%s] not found", "error in config file:[%s]-[%s]" (a nameless line
// before the item), "can not get this config:[%s]-[%s]" (no such item).
void GetConfigString(const char* fileName, const char* name, char* buffer, int size);

// The decimal value of the leading digits of the item's value (0 when there are none),
// read as GetConfigString reads it, with the same runtime errors.
int GetConfigInt(const char* fileName, const char* name);

// As GetConfigString, but a missing item or a nameless line ends the search quietly
// with buffer untouched; only a missing file is the runtime error.
void GetConfigStringNoRaise(const char* fileName, const char* name, char* buffer, int size);

#endif
