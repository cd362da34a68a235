// CCachedFileFlow: a CCachedFlow whose under-flow is a CFileFlow that it creates, owns
// and attaches at construction. Every stored record is copied into memory then (and
// whenever its own file flow is attached again); reads are served from memory, appends
// are written through to the files before Append returns. A record longer than
// blockSize cannot be loaded (fatal, as a short buffer in CFileFlow::Get).
//
// Optionally keeps a timestamp file "<path><name>.timestamp" open for appending; nothing
// is written to it. A timestamp file that cannot be opened is reported on standard
// output ("can not open timestamp file") and the flow carries on without it.
//
// Threads: those of CCachedFlow.
#ifndef VEMRA_FOUNDATION_DATASTRUCT_CACHEDFILEFLOW_H
#define VEMRA_FOUNDATION_DATASTRUCT_CACHEDFILEFLOW_H

#include <cstdio>

#include "foundation/datastruct/CachedFlow.h"

class CFileFlow;

class CCachedFileFlow : public CCachedFlow
{
public:
    // maxCount and blockSize as for CCachedFlow; reuse as for CFileFlow.
    CCachedFileFlow(const char* name, const char* path, bool reuse, int maxCount, int blockSize,
                    bool timestamp);
    // The file flow is named by id in eight lower-case hexadecimal digits; no timestamp file.
    CCachedFileFlow(int id, const char* path, bool reuse, int maxCount, int blockSize);
    ~CCachedFileFlow() override;

    int Append(const void* data, int length) override;
    // Only the flow's own file flow may be attached (which reloads the memory copy); any
    // other flow is the fatal design error "CCachedFileFlow can't attach under flow".
    int AttachUnderFlow(CFlow* flow) override;

    CFileFlow* GetFileFlow() const { return m_pFileFlow; }
    bool HasTimestampFile() const { return m_bTimestamp; }

private:
    CFileFlow* m_pFileFlow;  // owned through CCachedFlow's under-flow
    bool m_bTimestamp;
    FILE* m_pTimestampFile;
};

#endif
