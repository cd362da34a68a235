/*
 * Keeps one counter flow per topic id in a hash map. RegisterTopic creates each flow with the
 * stored prefix, and the destructor deletes them all.
 */
#include "userapi_qe/VemraMarketDataFlowManager.h"

#include "userapi_qe/VemraUserFlow.h"

CVemraMarketDataFlowManager::CVemraMarketDataFlowManager(const char* prefix)
    : m_flowMap(53), m_flowPath(prefix != nullptr ? prefix : "")
{
}

CVemraMarketDataFlowManager::~CVemraMarketDataFlowManager()
{
    m_flowMap.ForEach([](const unsigned int&, CFlow* const& flow) { delete flow; });
    m_flowMap.Clear();
}

bool CVemraMarketDataFlowManager::RegisterTopic(unsigned int topicId)
{
    CFlow** found = m_flowMap.Find(topicId);
    // An entry holding null counts as absent, so such a topic gets a new flow.
    if (found != nullptr && *found != nullptr) {
        return false;
    }
    m_flowMap.Insert(topicId,
                     new CVemraUserFlow(static_cast<int>(topicId), m_flowPath.c_str(), true));
    return true;
}

CFlow* CVemraMarketDataFlowManager::GetFlow(unsigned int topicId)
{
    CFlow** found = m_flowMap.Find(topicId);
    return found != nullptr ? *found : nullptr;
}
