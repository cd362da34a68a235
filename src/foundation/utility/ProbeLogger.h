// CProbeLogger: where monitor indexes and the event monitor report, as (program name,
// program id, parameter, value) messages. The file log service is its implementation;
// the libraries never install one, so every report is a no-op in this system.
// Thread rules: none of its own; its owner keeps callers apart.
#ifndef VEMRA_FOUNDATION_UTILITY_PROBELOGGER_H
#define VEMRA_FOUNDATION_UTILITY_PROBELOGGER_H

class CProbeLogger
{
public:
    CProbeLogger(const char* programName = "", int programId = 0)
        : m_programName(programName), m_programId(programId)
    {
    }
    virtual ~CProbeLogger() = default;

    // parameter may be null (the file log service then rotates its file, named by value).
    virtual void SendProbeMessageImpl(const char* programName, int programId, const char* parameter,
                                      const char* value) = 0;

    void SendProbeMessage(const char* parameter, const char* value);
    void SendProbeMessage(const char* parameter, int value);     // "%d"
    void SendProbeMessage(const char* parameter, double value);  // "%lf"
    // ratio x 100 as "%.2lf%%".
    void SendPercentageProbeMessage(const char* parameter, double ratio);

    const char* GetProgramName() const { return m_programName; }
    int GetProgramId() const { return m_programId; }

protected:
    const char* m_programName;
    int m_programId;
};

#endif
