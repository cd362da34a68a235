/*
 * Both error types keep a private heap copy of their message and free it in the destructor.
 */
#include "foundation/base/DesignError.h"
#include "foundation/base/RuntimeError.h"

#include <cstdlib>
#include <cstring>

namespace {
char* CopyMessage(const char* msg)
{
    // A null message becomes the empty text. strdup's memory is released with free.
    return strdup(msg != nullptr ? msg : "");
}
}  // namespace

CRuntimeError::CRuntimeError(const char* msg, const char* file, int line)
    : m_msg(CopyMessage(msg)), m_file(file), m_line(line)
{
}

CRuntimeError::~CRuntimeError()
{
    free(m_msg);
}

CDesignError::CDesignError(const char* msg, const char* file, int line)
    : m_msg(CopyMessage(msg)), m_file(file), m_line(line)
{
}

CDesignError::~CDesignError()
{
    free(m_msg);
}
