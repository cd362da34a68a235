// CCounterFlow: a flow that keeps no records, only how many were appended in the
// current communication phase, persisted in a six-byte counter file
// "<path><name>.con": the phase as 2 bytes and the count as 4 bytes, both big-endian, at
// the start of the file. Bytes beyond the sixth are never read or written and the file
// is never shortened. Every change is written and flushed before the call returns
// (a failed write leaves the file behind the value held, and is reported only by
// SetCount and Truncate).
//
// A count is a number of records from 0 to COUNTER_FLOW_MAX_COUNT (the largest int), kept
// in the four bytes as an unsigned number; it never wraps. Append at the largest count,
// and Truncate or SetCount with a negative count, are refused and change nothing. A file
// whose count bytes lie beyond the largest count (top bit set) holds no count this class
// writes: opened with reuse it is taken as phase 0 and count 0 and rewritten, like a
// short file.
//
// Fatal: a file that can be neither opened nor created ("can not open CFlow file", after
// "Can not open counter file <path>: <system error text>" on standard error; a path that
// does not fit is refused the same way, never cut, with the text of ENAMETOOLONG), a
// first write that fails ("can not init CFlow file"), and every Get (the text given to
// the constructor).
//
// Threads: no lock; the owner serialises every use, and holds no lock a request or the
// API thread's poll takes while it opens a file (the fatal lines are written there).
#ifndef VEMRA_FOUNDATION_DATASTRUCT_COUNTERFLOW_H
#define VEMRA_FOUNDATION_DATASTRUCT_COUNTERFLOW_H

#include <climits>
#include <cstdio>

#include "foundation/datastruct/Flow.h"

const int COUNTER_FILE_SIZE = 6;
const int COUNTER_FLOW_MAX_COUNT = INT_MAX;

class CCounterFlow : public CFlow
{
public:
    // reuse: take phase and count from an existing file of six bytes or more; otherwise
    // (or for a shorter file, or one whose count is beyond the largest) phase 0 and
    // count 0 are written.
    CCounterFlow(const char* name, const char* path, bool reuse);
    // The name is id in eight lower-case hexadecimal digits.
    CCounterFlow(int id, const char* path, bool reuse);
    ~CCounterFlow() override;

    CCounterFlow(const CCounterFlow&) = delete;
    CCounterFlow& operator=(const CCounterFlow&) = delete;

    void OpenFile(const char* name, const char* path, bool reuse);
    void CloseFile();
    // Phase and count at the start of the file in one positioned write (nothing else per
    // call); false when it fails or is short.
    bool WriteFile();

    int GetCount() override { return m_count; }
    unsigned short GetCommPhaseNo() override { return m_commPhaseNo; }
    // Always fatal: no record is kept.
    int Get(int id, void* buffer, int length) override;
    // A different phase is taken with count 0 and written; the same phase changes nothing.
    void SetCommPhaseNo(unsigned short phase) override;
    // count becomes the value given (also a larger one); the result of WriteFile. A
    // negative count is refused: false, nothing changes.
    bool Truncate(int count) override;
    bool SetCount(int count);
    // Counts one record (data is not kept) and returns its number, count - 1; -1 and
    // nothing counted once the count is COUNTER_FLOW_MAX_COUNT.
    int Append(const void* data, int length) override;
    int* GetCountPtr() override { return &m_count; }

protected:
    // For classes that keep the format under another name: getError is the fatal text
    // of Get.
    CCounterFlow(const char* getError);
    void OpenFileById(int id, const char* path, bool reuse);

private:
    const char* m_pGetError;
    FILE* m_pFile;
    int m_count;
    unsigned short m_commPhaseNo;
};

#endif
