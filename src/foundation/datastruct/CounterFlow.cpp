/*
 * Counts appended records per communication phase and persists the phase and the count in a
 * six-byte file. The public constructors delegate to the protected one, which fixes the fatal text
 * of Get, and then open the file. OpenFile either takes the stored values or writes zeros, and
 * each later change is written again through WriteFile.
 */
#include "foundation/datastruct/CounterFlow.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/base/FatalError.h"
#include "foundation/base/Path.h"
#include "foundation/utility/Coding.h"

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

CCounterFlow::CCounterFlow(int id, const char* path, bool reuse)
    : CCounterFlow(kCounterFlowGetError)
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
    // Id 255 gives 000000ff; id -1 gives ffffffff.
    snprintf(name, sizeof(name), "%08x", static_cast<unsigned int>(id));
    OpenFile(name, path, reuse);
}

void CCounterFlow::OpenFile(const char* name, const char* path, bool reuse)
{
    m_count = 0;
    CloseFile();
    char fileName[MAX_PATH_LENGTH + 1];
    int openError = ENAMETOOLONG;
    if (joinPath(fileName, path != nullptr ? path : "", name, ".con")) {
        // An existing file is opened first without truncation; w+b, which creates the file, is
        // tried only when that fails. errno is kept for the message in case both fail.
        m_pFile = mfopen(fileName, "r+b");
        if (m_pFile == nullptr) {
            m_pFile = mfopen(fileName, "w+b");
        }
        openError = errno;
    }
    if (m_pFile == nullptr) {
        // The path as asked for (even one too long to use) and the system's reason first.
        fprintf(stderr, "Can not open counter file %s%s.con: %s\n", path != nullptr ? path : "",
                name, std::strerror(openError));
        RAISE_RUNTIME_ERROR("can not open CFlow file");
    }
    fseek(m_pFile, 0, SEEK_SET);
    unsigned char bytes[COUNTER_FILE_SIZE];
    if (reuse && fread(bytes, 1, sizeof(bytes), m_pFile) == sizeof(bytes)) {
        // The count follows the two phase bytes: bytes 00 05 00 00 00 0c give phase 5 and count
        // 12.
        const uint32_t count = DecodeBig32(bytes + 2);
        if (count <= static_cast<uint32_t>(COUNTER_FLOW_MAX_COUNT)) {
            m_commPhaseNo = DecodeBig16(bytes);
            m_count = static_cast<int>(count);
            return;
        }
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
    unsigned char bytes[COUNTER_FILE_SIZE];
    EncodeBig16(bytes, m_commPhaseNo);
    EncodeBig32(bytes + 2, static_cast<uint32_t>(m_count));
    // One positioned write straight to the descriptor: the stream only reads, so it holds
    // nothing to flush, and the file position plays no part.
    ssize_t written;
    do {
        // A write interrupted by a signal before any byte is written is retried.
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
    return SetCount(count);
}

bool CCounterFlow::SetCount(int count)
{
    if (count < 0) {
        return false;
    }
    m_count = count;
    return WriteFile();
}

int CCounterFlow::Append(const void*, int)
{
    if (m_count >= COUNTER_FLOW_MAX_COUNT) {
        return -1;
    }
    // At count 41 the record gets number 41 and 42 is written; data and length are ignored.
    const int number = m_count;
    m_count = number + 1;
    WriteFile();
    return number;
}
