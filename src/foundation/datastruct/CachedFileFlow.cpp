/*
 * Builds a CCachedFlow in sync mode over a CFileFlow made from the same name or id, path and reuse
 * flag, so each accepted append is copied into memory and then written to the files. Construction
 * attaches the file flow through the base class, which loads every stored record into the cache
 * before the constructor returns.
 */
#include "foundation/datastruct/CachedFileFlow.h"

#include "foundation/base/FatalError.h"
#include "foundation/base/Path.h"
#include "foundation/datastruct/FileFlow.h"

CCachedFileFlow::CCachedFileFlow(const char* name, const char* path, bool reuse, int maxCount,
                                 int blockSize, bool timestamp)
    : CCachedFlow(true, maxCount, blockSize),
      m_pFileFlow(nullptr),
      m_bTimestamp(false),
      m_pTimestampFile(nullptr)
{
    m_pFileFlow = new CFileFlow(name, path, reuse);
    CCachedFlow::AttachUnderFlow(m_pFileFlow);
    if (timestamp) {
        m_bTimestamp = true;
        char fileName[MAX_PATH_LENGTH + 1];
        // A path too long to join leaves the file null and is reported the same way as a failed
        // open.
        if (joinPath(fileName, path != nullptr ? path : "", name, ".timestamp")) {
            m_pTimestampFile = mfopen(fileName, "a+");
        }
        if (m_pTimestampFile == nullptr) {
            printf("can not open timestamp file\n");
            fflush(stdout);
            m_bTimestamp = false;
        }
    }
}

CCachedFileFlow::CCachedFileFlow(int id, const char* path, bool reuse, int maxCount, int blockSize)
    : CCachedFlow(true, maxCount, blockSize),
      m_pFileFlow(nullptr),
      m_bTimestamp(false),
      m_pTimestampFile(nullptr)
{
    m_pFileFlow = new CFileFlow(id, path, reuse);
    CCachedFlow::AttachUnderFlow(m_pFileFlow);
}

CCachedFileFlow::~CCachedFileFlow()
{
    // The file flow is deleted by CCachedFlow, which owns its under-flow.
    if (m_pTimestampFile != nullptr) {
        fclose(m_pTimestampFile);
        m_pTimestampFile = nullptr;
    }
}

int CCachedFileFlow::Append(const void* data, int length)
{
    return CCachedFlow::Append(data, length);
}

int CCachedFileFlow::AttachUnderFlow(CFlow* flow)
{
    // The constructors attach through CCachedFlow directly, so this check applies only to later
    // attaches.
    if (flow != m_pFileFlow) {
        RAISE_DESIGN_ERROR("CCachedFileFlow can't attach under flow");
    }
    return CCachedFlow::AttachUnderFlow(flow);
}
