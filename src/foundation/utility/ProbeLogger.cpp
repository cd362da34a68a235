/*
 * Turns ints, doubles and ratios into text in stack buffers, then sends each message through
 * SendProbeMessageImpl with the logger's own program name and id. The text overload is the single
 * path to the implementation.
 */
#include "foundation/utility/ProbeLogger.h"

#include <cstdio>

void CProbeLogger::SendProbeMessage(const char* parameter, const char* value)
{
    SendProbeMessageImpl(m_programName, m_programId, parameter, value);
}

void CProbeLogger::SendProbeMessage(const char* parameter, int value)
{
    char buffer[32];
    snprintf(buffer, sizeof(buffer), "%d", value);
    SendProbeMessage(parameter, buffer);
}

void CProbeLogger::SendProbeMessage(const char* parameter, double value)
{
    char buffer[512];
    snprintf(buffer, sizeof(buffer), "%lf", value);
    SendProbeMessage(parameter, buffer);
}

void CProbeLogger::SendPercentageProbeMessage(const char* parameter, double ratio)
{
    char buffer[512];
    // The ratio is scaled before printing and "%%" prints one percent sign, so 0.1234 becomes
    // "12.34%".
    snprintf(buffer, sizeof(buffer), "%.2lf%%", ratio * 100);
    SendProbeMessage(parameter, buffer);
}
