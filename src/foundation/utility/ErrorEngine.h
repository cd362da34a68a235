// CErrorEngine: a table from error id to message text (the texts are not owned and must
// outlive the engine) and the last error reported. Registering an id twice and reporting
// an unknown id are fatal design errors. No lock: one thread uses an engine at a time.
#ifndef VEMRA_FOUNDATION_UTILITY_ERRORENGINE_H
#define VEMRA_FOUNDATION_UTILITY_ERRORENGINE_H

#include <map>

struct TErrorType
{
    int id;
    const char* message;
};

// Last message of a new engine ("KRV:" and the word "correct", GBK-encoded) and of one
// just cleared by getLastError (the word alone).
extern const char* const ERROR_ENGINE_INITIAL_MESSAGE;
extern const char* const ERROR_ENGINE_CLEARED_MESSAGE;

class CErrorEngine : public std::map<int, const char*>
{
public:
    CErrorEngine();
    virtual ~CErrorEngine() = default;

    // Design error "duplicate errorID definition:%d" for an id already present.
    void registerErrorType(int id, const char* message);
    // Registers the rows in order up to the row whose id is 0.
    void registerErrorType(const TErrorType* table);

    // Design error "undefined error id %d" for an unregistered id.
    void reportError(int id);
    // Only the last message changes; the id stays.
    void reportError(const char* message);

    // The registered text, null for an unknown id.
    const char* getErrorMsg(int id) const;

    // Store the last id and message where the pointers are not null; getLastError then
    // clears them (id 0, ERROR_ENGINE_CLEARED_MESSAGE).
    virtual void getLastError(int* id, const char** message);
    virtual void getLastErrorWithoutClear(int* id, const char** message);

private:
    int m_lastErrorId;
    const char* m_lastErrorMessage;
};

#endif
