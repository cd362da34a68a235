// CVemraUserFlow: the counter flow of one received sequence series (or of the trading
// day): the six-byte counter file "<prefix><name>.con" of CCounterFlow, under the user
// API's own class name. Owned by the user API object; changed only on the API reactor
// thread, its count read by the login on an application thread.
#ifndef VEMRA_USERAPI_QE_VEMRAUSERFLOW_H
#define VEMRA_USERAPI_QE_VEMRAUSERFLOW_H

#include "foundation/datastruct/CounterFlow.h"

class CVemraUserFlow : public CCounterFlow
{
public:
    // readStored: take phase and count from the file; otherwise start at phase 0, count 0.
    CVemraUserFlow(const char* name, const char* prefix, bool readStored);
    // The name is topicId in eight lower-case hexadecimal digits.
    CVemraUserFlow(int topicId, const char* prefix, bool readStored);
};

#endif
