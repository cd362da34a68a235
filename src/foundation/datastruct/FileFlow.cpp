#include "foundation/datastruct/FileFlow.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/base/FatalError.h"
#include "foundation/base/Path.h"
#include "foundation/utility/Coding.h"
#include "foundation/utility/Date.h"

namespace {

// Opens name for reading and writing at any position, creating it when missing.
FILE* OpenReadWrite(const char* name)
{
    FILE* file = mfopen(name, "a+b");
    if (file == nullptr) {
        return nullptr;
    }
    fclose(file);
    return mfopen(name, "r+b");
}

bool CutFile(FILE* file, int64_t size)
{
    return fflush(file) == 0 && ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
}

// Reads one 4-byte record length at pos; false when it cannot be read whole.
bool ReadLength(FILE* file, int64_t pos, uint32_t* length)
{
    unsigned char bytes[4];
    if (fseeko(file, static_cast<off_t>(pos), SEEK_SET) != 0 || fread(bytes, 1, 4, file) != 4) {
        return false;
    }
    *length = DecodeBig32(bytes);
    return true;
}

const char kInconsistent[] = "size!=m_nContentSize || i>=BLOCK_SIZE";

// Moves the index file, then the content file, of path + name to prefix + name (a file
// of that name there is replaced). A content file that cannot follow takes the index
// file back, so the pair is never split. A file that is not there has nothing to keep.
// Returns 0, or the errno of the move that failed with that file's name in *failed.
int MoveFlowFiles(const std::string& path, const std::string& name, const std::string& prefix,
                  std::string* failed)
{
    const char* suffixes[] = {".id", ".con"};
    char from[2][MAX_PATH_LENGTH + 1];
    char to[2][MAX_PATH_LENGTH + 1];
    for (int i = 0; i < 2; i++) {
        char joined[MAX_PATH_LENGTH + 1];
        if (!joinPath(joined, path.c_str(), name.c_str(), suffixes[i]) ||
            !convertPath(from[i], joined)) {
            *failed = path + name + suffixes[i];
            return ENAMETOOLONG;
        }
        if (!joinPath(joined, prefix.c_str(), name.c_str(), suffixes[i]) ||
            !convertPath(to[i], joined)) {
            *failed = from[i];
            return ENAMETOOLONG;
        }
    }
    for (int i = 0; i < 2; i++) {
        if (rename(from[i], to[i]) == 0) {
            continue;
        }
        int error = errno;
        struct stat status;
        if (error == ENOENT && lstat(from[i], &status) != 0 && errno == ENOENT) {
            continue;
        }
        if (i == 1) {
            rename(to[0], from[0]);
        }
        *failed = from[i];
        return error;
    }
    return 0;
}

// The file name of a numbered flow: the id as 8 lowercase hex digits.
std::string IdName(int id)
{
    char name[16];
    snprintf(name, sizeof(name), "%08x", static_cast<unsigned int>(id));
    return name;
}

}  // namespace

CFileFlow::CFileFlow(const char* name, const char* path, bool reuse)
    : m_pIndexFile(nullptr),
      m_pContentFile(nullptr),
      m_blockOffsets(1, 0),
      m_nCount(0),
      m_nContentSize(0),
      m_nLastReadId(-1),
      m_nNextOffset(0),
      m_nCommPhaseNo(0),
      m_name(name),
      m_path(path != nullptr ? path : "")
{
    OpenFile(m_name.c_str(), m_path.c_str(), reuse);
}

CFileFlow::CFileFlow(int id, const char* path, bool reuse)
    : CFileFlow(IdName(id).c_str(), path, reuse)
{
}

CFileFlow::~CFileFlow()
{
    CloseFile();
}

void CFileFlow::EmptyReadCache()
{
    m_nLastReadId = -1;
    m_nNextOffset = 0;
}

void CFileFlow::CloseFile()
{
    if (m_pIndexFile != nullptr) {
        fclose(m_pIndexFile);
        m_pIndexFile = nullptr;
    }
    if (m_pContentFile != nullptr) {
        fclose(m_pContentFile);
        m_pContentFile = nullptr;
    }
}

void CFileFlow::OpenFile(const char* name, const char* path, bool reuse)
{
    CloseFile();
    char indexName[MAX_PATH_LENGTH + 1];
    char contentName[MAX_PATH_LENGTH + 1];
    bool named =
        joinPath(indexName, path, name, ".id") && joinPath(contentName, path, name, ".con");
    m_nCount = 0;
    m_nContentSize = 0;
    m_blockOffsets.assign(1, 0);
    EmptyReadCache();
    if (named) {
        m_pIndexFile = OpenReadWrite(indexName);
        m_pContentFile = mfopen(contentName, "a+b");
    }
    if (m_pIndexFile == nullptr || m_pContentFile == nullptr) {
        CloseFile();
        RAISE_RUNTIME_ERROR("can not open CFlow file");
    }
    if (reuse) {
        LoadFiles();
        return;
    }
    if (!InitFile()) {
        CloseFile();
        RAISE_RUNTIME_ERROR("can not init CFlow file");
    }
}

void CFileFlow::LoadFiles()
{
    struct stat status;
    if (fstat(fileno(m_pContentFile), &status) != 0) {
        RAISE_RUNTIME_ERROR("Problem getting file information");
    }
    m_nContentSize = static_cast<int64_t>(status.st_size);

    unsigned char phase[2];
    if (fseeko(m_pIndexFile, 0, SEEK_SET) != 0 || fread(phase, 1, 2, m_pIndexFile) != 2) {
        // No index: the content cannot be trusted, the flow starts empty.
        if (!InitFile()) {
            CloseFile();
            RAISE_RUNTIME_ERROR("can not init CFlow file");
        }
        return;
    }
    m_nCommPhaseNo = DecodeBig16(phase);

    // Each entry must lie behind the one before by at least a hundred empty records and
    // inside the content file; anything else is an index that does not belong to it.
    int64_t pos = 0;
    unsigned char entry[8];
    while (fread(entry, 1, 8, m_pIndexFile) == 8) {
        int64_t offset = static_cast<int64_t>(DecodeBig64(entry));
        if (offset - pos < 4 * BLOCK_SIZE || offset > m_nContentSize ||
            m_nCount > INT_MAX - 2 * BLOCK_SIZE) {
            RAISE_RUNTIME_ERROR(kInconsistent);
        }
        m_blockOffsets.push_back(offset);
        m_nCount += BLOCK_SIZE;
        pos = offset;
    }

    for (int i = 0;; i++) {
        if (fseeko(m_pContentFile, static_cast<off_t>(pos), SEEK_SET) != 0) {
            RAISE_RUNTIME_ERROR("fsetpos failed");
        }
        unsigned char bytes[4];
        if (fread(bytes, 1, 4, m_pContentFile) != 4) {
            if (pos != m_nContentSize || i >= BLOCK_SIZE) {
                RAISE_RUNTIME_ERROR(kInconsistent);
            }
            m_nCount += i;
            return;
        }
        // A hundredth record behind the last entry, or a length that runs past the file,
        // is already known to be fatal: stop here instead of walking on.
        pos += static_cast<int64_t>(DecodeBig32(bytes)) + 4;
        if (i >= BLOCK_SIZE || pos > m_nContentSize) {
            RAISE_RUNTIME_ERROR(kInconsistent);
        }
    }
}

bool CFileFlow::InitFile()
{
    m_nContentSize = GetOffset(m_nCount);
    size_t blocks = static_cast<size_t>(m_nCount / BLOCK_SIZE);
    m_blockOffsets.resize(blocks + 1, 0);
    CutFile(m_pIndexFile, 2 + 8 * static_cast<int64_t>(blocks));
    CutFile(m_pContentFile, m_nContentSize);
    if (fseeko(m_pIndexFile, 0, SEEK_SET) != 0) {
        return false;
    }
    unsigned char phase[2];
    EncodeBig16(phase, m_nCommPhaseNo);
    if (fwrite(phase, 1, 2, m_pIndexFile) != 2) {
        return false;
    }
    fflush(m_pIndexFile);
    return true;
}

int64_t CFileFlow::GetOffset(int id)
{
    if (id < 0 || id > m_nCount) {
        return -1;
    }
    // Along the read cache within a hundred only: a hundred begins where its index entry
    // says, as the count was read from there, whatever the records before it add up to.
    if (id == m_nLastReadId + 1 && id % BLOCK_SIZE != 0) {
        return m_nNextOffset;
    }
    int64_t pos = m_blockOffsets[static_cast<size_t>(id / BLOCK_SIZE)];
    for (int i = id % BLOCK_SIZE; i > 0; i--) {
        uint32_t length;
        if (!ReadLength(m_pContentFile, pos, &length)) {
            RAISE_RUNTIME_ERROR("Can not read content file for CFlow");
        }
        pos += static_cast<int64_t>(length) + 4;
    }
    return pos;
}

int CFileFlow::Append(const void* data, int length)
{
    CGuard<CMutex> guard(m_mutex);
    if (length < 0 || (data == nullptr && length > 0) || m_nCount == INT_MAX) {
        return -1;
    }
    fseeko(m_pContentFile, static_cast<off_t>(m_nContentSize), SEEK_SET);
    unsigned char lengthBytes[4];
    EncodeBig32(lengthBytes, static_cast<uint32_t>(length));
    if (fwrite(lengthBytes, 1, 4, m_pContentFile) != 4 ||
        fwrite(data, 1, static_cast<size_t>(length), m_pContentFile) !=
            static_cast<size_t>(length)) {
        RAISE_RUNTIME_ERROR("Can not write content file for CFlow");
    }
    fflush(m_pContentFile);
    m_nContentSize += static_cast<int64_t>(length) + 4;
    m_nCount++;
    if (m_nCount % BLOCK_SIZE == 0) {
        m_blockOffsets.push_back(m_nContentSize);
        // Entry j has its fixed place, so bytes left behind a damaged index are
        // overwritten rather than followed.
        int64_t place = 2 + 8 * (static_cast<int64_t>(m_nCount / BLOCK_SIZE) - 1);
        unsigned char entry[8];
        EncodeBig64(entry, static_cast<uint64_t>(m_nContentSize));
        if (fseeko(m_pIndexFile, static_cast<off_t>(place), SEEK_SET) != 0 ||
            fwrite(entry, 1, 8, m_pIndexFile) != 8) {
            RAISE_RUNTIME_ERROR("Can not write id file for CFlow");
        }
        fflush(m_pIndexFile);
    }
    return m_nCount - 1;
}

int CFileFlow::Get(int id, void* buffer, int length)
{
    CGuard<CMutex> guard(m_mutex);
    if (id < 0 || id >= m_nCount) {
        return -1;
    }
    int64_t pos = GetOffset(id);
    uint32_t recordLength;
    if (!ReadLength(m_pContentFile, pos, &recordLength)) {
        RAISE_RUNTIME_ERROR("Can not read content file for CFlow");
    }
    // A negative buffer length is a buffer of no bytes, never a huge one.
    uint32_t capacity = length < 0 ? 0 : static_cast<uint32_t>(length);
    if (recordLength > capacity) {
        printf("id %08x ,dwsize %08x, len %08x\n", static_cast<unsigned int>(id), recordLength,
               static_cast<unsigned int>(length));
        printf("offset %lld, file size %lld \n", static_cast<long long>(pos),
               static_cast<long long>(m_nContentSize));
        RAISE_RUNTIME_ERROR("Insufficient buffer length while reading CFlow");
    }
    if (fread(buffer, 1, recordLength, m_pContentFile) != recordLength) {
        RAISE_RUNTIME_ERROR("Can not read content file for CFlow");
    }
    m_nLastReadId = id;
    m_nNextOffset = pos + static_cast<int64_t>(recordLength) + 4;
    return static_cast<int>(recordLength);
}

void CFileFlow::SetCommPhaseNo(unsigned short phase)
{
    if (phase == m_nCommPhaseNo) {
        return;
    }
    if (m_nCommPhaseNo >= CDate::DateToLong("20000101")) {
        Flow_Backup();
    }
    m_nCommPhaseNo = phase;
    m_nCount = 0;
    EmptyReadCache();
    InitFile();
}

bool CFileFlow::Truncate(int count)
{
    if (count < 0) {
        return false;
    }
    if (count >= m_nCount) {
        return true;
    }
    m_nCount = count;
    EmptyReadCache();
    return InitFile();
}

void CFileFlow::Flow_Backup()
{
    CloseFile();
    std::string day = CDate::LongToDate(m_nCommPhaseNo);
    // Beside the files, the names preceded by the day and an underscore: the fallback.
    const std::string beside = m_path + day + "_";
    std::string prefix = beside;
    char directory[MAX_PATH_LENGTH + 1];
    if (joinPath(directory, m_path.c_str(), day.c_str(), "/")) {
        char converted[MAX_PATH_LENGTH + 1];
        convertPath(converted, directory);
        // Something else of that name (a plain file) cannot take the files.
        struct stat status;
        if (mkdir(converted, 0775) == 0 ||
            (errno == EEXIST && stat(converted, &status) == 0 && S_ISDIR(status.st_mode))) {
            prefix = directory;
        }
    }
    std::string failed;
    int error = MoveFlowFiles(m_path, m_name, prefix, &failed);
    if (error != 0 && prefix != beside) {
        error = MoveFlowFiles(m_path, m_name, beside, &failed);
    }
    if (error != 0) {
        // Emptying the files now would lose the old phase's records: they stay as they
        // are, and the flow cannot go on.
        char message[MAX_PATH_LENGTH + 160];
        snprintf(message, sizeof(message), "can not back up CFlow file %s: %s", failed.c_str(),
                 strerror(error));
        RAISE_RUNTIME_ERROR(message);
    }
    OpenFile(m_name.c_str(), m_path.c_str(), false);
}
