// CFileFlow: a flow kept on disk. Every appended record is written and flushed to the
// content file "<path><name>.con" (records back to back, each a 4-byte big-endian
// length and its bytes) before Append returns; the index file "<path><name>.id" holds
// the communication phase (2 bytes, big-endian) and, for every complete hundred of
// records, the content position where the next hundred begins (8 bytes, big-endian).
// Opened with reuse, the flow continues where the files stop; a phase change moves the
// files of a dated phase into a directory named after that day.
//
// The flow owns both files for its whole life. Names are joined as given: the path is
// empty or ends with a separator. A joined name that does not fit is refused ("can not
// open CFlow file"), never cut.
//
// Files that do not agree with each other (a content file that does not end exactly
// behind its last record, a missing or impossible index entry, 100 or more records
// behind the last entry) end the process when reused; a record longer than the
// caller's buffer ends it when read. Lengths read from the files are checked against
// the file and the buffer before use.
//
// Threads: Append and Get take the flow's mutex, so one thread may append while others
// read. Every other operation takes no lock; its caller keeps it apart from Append and
// Get.
#ifndef VEMRA_FOUNDATION_DATASTRUCT_FILEFLOW_H
#define VEMRA_FOUNDATION_DATASTRUCT_FILEFLOW_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/datastruct/Flow.h"
#include "foundation/event/Mutex.h"

class CFileFlow : public CFlow
{
public:
    // Records covered by one index entry.
    static const int BLOCK_SIZE = 100;

    // reuse: continue the flow the files hold; otherwise both files are emptied (phase 0).
    CFileFlow(const char* name, const char* path, bool reuse);
    // The name is id in eight lower-case hexadecimal digits.
    CFileFlow(int id, const char* path, bool reuse);
    ~CFileFlow() override;

    CFileFlow(const CFileFlow&) = delete;
    CFileFlow& operator=(const CFileFlow&) = delete;

    void OpenFile(const char* name, const char* path, bool reuse);
    void CloseFile();
    // Cuts both files to the current count and writes the phase; false when the phase
    // cannot be written.
    bool InitFile();
    // Where record id (0 to count) begins in the content file; -1 outside that range.
    int64_t GetOffset(int id);
    int64_t GetContentSize() const { return m_nContentSize; }
    // Moves the files of the current phase into "<path><yyyymmdd>/" (or, when that
    // directory cannot be made or cannot take them, renames them to
    // "<path><yyyymmdd>_<name>...") and opens new empty ones. The two files always move
    // together; when neither place takes them they stay untouched and the process ends
    // ("can not back up CFlow file <file>: <reason>").
    void Flow_Backup();

    int GetCount() override { return m_nCount; }
    unsigned short GetCommPhaseNo() override { return m_nCommPhaseNo; }
    // -1 for an id outside 0 to count - 1.
    int Get(int id, void* buffer, int length) override;
    // A different phase empties the flow (after a backup when the old phase is a day
    // number from 2000-01-01 on); the same phase changes nothing.
    void SetCommPhaseNo(unsigned short phase) override;
    // Keeps the first count records; a count at or above the current one changes
    // nothing. False for a negative count or when the files cannot be cut.
    bool Truncate(int count) override;
    // -1 for a negative length, no data for a positive length, or a full flow.
    int Append(const void* data, int length) override;
    int* GetCountPtr() override { return &m_nCount; }

private:
    void EmptyReadCache();
    void LoadFiles();

    FILE* m_pIndexFile;
    FILE* m_pContentFile;
    std::vector<int64_t> m_blockOffsets;
    int m_nCount;
    int64_t m_nContentSize;
    int m_nLastReadId;
    int64_t m_nNextOffset;
    unsigned short m_nCommPhaseNo;
    CMutex m_mutex;
    std::string m_name;
    std::string m_path;
};

#endif
