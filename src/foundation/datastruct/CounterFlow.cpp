#include "foundation/datastruct/CounterFlow.h"

#include <unistd.h>

#include <cerrno>

#include "foundation/base/FatalError.h"
#include "foundation/base/Path.h"

namespace {
const char kCounterFlowGetError[] = "Can't use this function - CCounterFlow::Get\n";
}

CCounterFlow::CCounterFlow(const char* getError)
    : m_pGetError(getError), m_pFile(nullptr), m_count(0), m_commPhaseNo(0)
{
}

CCounterFlow::CCounterFlow(const char* name, const char* path, bool reuse)
    : CCounterFlow(kCounterFlowGetError)
{
    OpenFile(name, path, reuse);
}

CCounterFlow::CCounterFlow(int id, const char* path, bool reuse) : CCounterFlow(kCounterFlowGetError)
{
    OpenFileById(id, path, reuse);
}

CCounterFlow::~CCounterFlow()
{
    CloseFile();
}

void CCounterFlow::OpenFileById(int id, const char* path, bool reuse)
{
    char name[16];
    snprintf(name, sizeof(name), "%08x", static_cast<unsigned int>(id));
    OpenFile(name, path, reuse);
}

void CCounterFlow::OpenFile(const char* name, const char* path, bool reuse)
{
    m_count = 0;
    CloseFile();
    char fileName[MAX_PATH_LENGTH + 1];
    if (joinPath(fileName, path != nullptr ? path : "", name, ".con")) {
        m_pFile = mfopen(fileName, "r+b");
        if (m_pFile == nullptr) {
            m_pFile = mfopen(fileName, "w+b");
        }
    }
    if (m_pFile == nullptr) {
        RAISE_RUNTIME_ERROR("can not open CFlow file");
    }
    fseek(m_pFile, 0, SEEK_SET);
    unsigned char bytes[COUNTER_FILE_SIZE];
    if (reuse && fread(bytes, 1, sizeof(bytes), m_pFile) == sizeof(bytes)) {
        m_commPhaseNo = static_cast<unsigned short>((bytes[0] << 8) | bytes[1]);
        m_count = static_cast<int>((static_cast<unsigned int>(bytes[2]) << 24) |
                                    (static_cast<unsigned int>(bytes[3]) << 16) |
                                    (static_cast<unsigned int>(bytes[4]) << 8) | bytes[5]);
        return;
    }
    m_commPhaseNo = 0;
    m_count = 0;
    if (!WriteFile()) {
        CloseFile();
        RAISE_RUNTIME_ERROR("can not init CFlow file");
    }
}

void CCounterFlow::CloseFile()
{
    if (m_pFile != nullptr) {
        fclose(m_pFile);
        m_pFile = nullptr;
    }
}

bool CCounterFlow::WriteFile()
{
    if (m_pFile == nullptr) {
        return false;
    }
    unsigned int count = static_cast<unsigned int>(m_count);
    const unsigned char bytes[COUNTER_FILE_SIZE] = {
        static_cast<unsigned char>(m_commPhaseNo >> 8), static_cast<unsigned char>(m_commPhaseNo),
        static_cast<unsigned char>(count >> 24),        static_cast<unsigned char>(count >> 16),
        static_cast<unsigned char>(count >> 8),         static_cast<unsigned char>(count)};
    // One positioned write straight to the descriptor: the stream only reads, so it holds
    // nothing to flush, and the file position plays no part.
    ssize_t written;
    do {
        written = pwrite(fileno(m_pFile), bytes, sizeof(bytes), 0);
    } while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(sizeof(bytes));
}

int CCounterFlow::Get(int, void*, int)
{
    RAISE_RUNTIME_ERROR(m_pGetError);
}

void CCounterFlow::SetCommPhaseNo(unsigned short phase)
{
    if (phase == m_commPhaseNo) {
        return;
    }
    m_commPhaseNo = phase;
    m_count = 0;
    WriteFile();
}

bool CCounterFlow::Truncate(int count)
{
    m_count = count;
    return WriteFile();
}

bool CCounterFlow::SetCount(int count)
{
    m_count = count;
    return WriteFile();
}

int CCounterFlow::Append(const void*, int)
{
    m_count++;
    WriteFile();
    return m_count - 1;
}
