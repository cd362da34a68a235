/*
 * Constructs the counter flow by name or by topic id and opens its counter file at once. The base
 * class gets the error text for its Get, which can't be used here.
 */
#include "userapi_qe/VemraUserFlow.h"

namespace {
const char kUserFlowGetError[] = "Can't use this function - CVemraUserFlow::Get\n";
}

CVemraUserFlow::CVemraUserFlow(const char* name, const char* prefix, bool readStored)
    : CCounterFlow(kUserFlowGetError)
{
    OpenFile(name, prefix, readStored);
}

CVemraUserFlow::CVemraUserFlow(int topicId, const char* prefix, bool readStored)
    : CCounterFlow(kUserFlowGetError)
{
    OpenFileById(topicId, prefix, readStored);
}
