// CFrontListFactory: a name-server session factory for the fuzz targets of the name-server
// exchange. Keeps every front a reply registers, in order (fronts), and makes plain
// channel sessions for any other connection. One session at most; on libFuzzer's thread
// and the reactor the target drives.
#ifndef VEMRA_FUZZ_FRONTLISTFACTORY_H
#define VEMRA_FUZZ_FRONTLISTFACTORY_H

#include <string>
#include <vector>

#include "comm/channelprotocol/Session.h"
#include "comm/nsprotocol/NsSessionFactory.h"

class CFrontListFactory : public CNsSessionFactory
{
public:
    explicit CFrontListFactory(CReactor* reactor) : CNsSessionFactory(reactor, 1) {}
    ~CFrontListFactory() override { Stop(); }
    void RegisterFront(char* front) override { fronts.push_back(front); }
    CSession* CreateSession(CChannel* channel, bool) override
    {
        return new CSession(GetReactor(), channel, 4096);
    }
    std::vector<std::string> fronts;
};

#endif
