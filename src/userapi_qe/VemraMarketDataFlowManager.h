// CVemraMarketDataFlowManager: counter flows by topic id, each in the counter file named
// by the id in eight hexadecimal digits under the prefix. Owns its flows. No lock: the
// owner serialises every use.
#ifndef VEMRA_USERAPI_QE_VEMRAMARKETDATAFLOWMANAGER_H
#define VEMRA_USERAPI_QE_VEMRAMARKETDATAFLOWMANAGER_H

#include <string>

#include "foundation/datastruct/HashMap.h"

class CFlow;

class CVemraMarketDataFlowManager
{
public:
    explicit CVemraMarketDataFlowManager(const char* prefix);
    ~CVemraMarketDataFlowManager();

    CVemraMarketDataFlowManager(const CVemraMarketDataFlowManager&) = delete;
    CVemraMarketDataFlowManager& operator=(const CVemraMarketDataFlowManager&) = delete;

    // Makes the topic's counter flow (stored values read); false when it has one.
    bool RegisterTopic(unsigned int topicId);
    // The topic's counter flow, null when none.
    CFlow* GetFlow(unsigned int topicId);

private:
    CHashMap<unsigned int, CFlow*, HashInt> m_flowMap;
    std::string m_flowPath;
};

#endif
