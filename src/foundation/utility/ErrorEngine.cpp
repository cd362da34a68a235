/*
 * Keeps the id-to-message map in the std::map base and the last reported error in two fields.
 * reportError looks a text up by its id, and getLastError hands out the id and message and then
 * resets them.
 */
#include "foundation/utility/ErrorEngine.h"

#include <cstdio>

#include "foundation/base/FatalError.h"

const char* const ERROR_ENGINE_INITIAL_MESSAGE = "KRV:\xD5\xFD\xC8\xB7";
const char* const ERROR_ENGINE_CLEARED_MESSAGE = "\xD5\xFD\xC8\xB7";

CErrorEngine::CErrorEngine() : m_lastErrorId(0), m_lastErrorMessage(ERROR_ENGINE_INITIAL_MESSAGE)
{
}

void CErrorEngine::registerErrorType(int id, const char* message)
{
    // emplace leaves an existing entry unchanged and returns false in second, which is how a
    // duplicate id is detected.
    if (!emplace(id, message).second) {
        char text[64];
        snprintf(text, sizeof(text), "duplicate errorID definition:%d", id);
        RAISE_DESIGN_ERROR(text);
    }
}

void CErrorEngine::registerErrorType(const TErrorType* table)
{
    // The row with id 0 only ends the table, so id 0 can never be registered from a table.
    for (; table->id != 0; ++table) {
        registerErrorType(table->id, table->message);
    }
}

void CErrorEngine::reportError(int id)
{
    auto found = find(id);
    if (found == end()) {
        char text[64];
        snprintf(text, sizeof(text), "undefined error id %d", id);
        RAISE_DESIGN_ERROR(text);
    }
    m_lastErrorId = id;
    // The stored message is the registered pointer itself.
    m_lastErrorMessage = found->second;
}

void CErrorEngine::reportError(const char* message)
{
    m_lastErrorMessage = message;
}

const char* CErrorEngine::getErrorMsg(int id) const
{
    auto found = find(id);
    return found == end() ? nullptr : found->second;
}

void CErrorEngine::getLastError(int* id, const char** message)
{
    getLastErrorWithoutClear(id, message);
    // The reset comes after the values are copied out, so a second call reads id 0.
    m_lastErrorId = 0;
    m_lastErrorMessage = ERROR_ENGINE_CLEARED_MESSAGE;
}

void CErrorEngine::getLastErrorWithoutClear(int* id, const char** message)
{
    if (id != nullptr) {
        *id = m_lastErrorId;
    }
    if (message != nullptr) {
        *message = m_lastErrorMessage;
    }
}
