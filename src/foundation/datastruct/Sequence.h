// Sequences hand out consecutive integers. CSequenceInterface is the abstract base;
// CMemorySequence keeps its value in memory. No lock: the owner serialises all use.
#ifndef VEMRA_FOUNDATION_DATASTRUCT_SEQUENCE_H
#define VEMRA_FOUNDATION_DATASTRUCT_SEQUENCE_H

#include "foundation/base/BaseObject.h"

class CSequenceInterface : public CBaseObject
{
public:
    ~CSequenceInterface() override;

    bool isA(const char* className) override;
    void output(CLogger* logger, int indent = 0) override = 0;
    const char* getType() override;

    // The value after the current one, which it becomes.
    virtual int getNextValue() = 0;
    // The value last handed out (the start until the first getNextValue).
    virtual int getCurrentValue() = 0;
    // Makes value the current one.
    virtual void initValue(int value) = 0;

protected:
    CSequenceInterface() = default;
};

class CMemorySequence : public CSequenceInterface
{
public:
    explicit CMemorySequence(int start);
    ~CMemorySequence() override;

    bool isA(const char* className) override;
    // "CMemorySequence:start=%d,current=%d" at indent, level 0.
    void output(CLogger* logger, int indent = 0) override;
    const char* getType() override;

    int getNextValue() override;
    int getCurrentValue() override;
    // The start is kept.
    void initValue(int value) override;

private:
    int m_current;
    int m_start;
};

#endif
