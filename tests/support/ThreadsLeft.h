// ThreadsLeftSince: the threads this process runs that an earlier list (ProcessThreads) did
// not hold, as "id (name), ..." ("" when none), for a test that checks an object's Release
// ends every thread it started. A joined thread can stay listed a moment after its join
// returned, so it first waits, on the test's deadline, for no new thread to be listed; a
// thread really left shows once that wait has failed. Test thread only.
#ifndef VEMRA_TESTS_SUPPORT_THREADSLEFT_H
#define VEMRA_TESTS_SUPPORT_THREADSLEFT_H

#include <map>
#include <string>

#include "support/ProcessResources.h"
#include "support/WaitFor.h"

inline std::string ThreadsLeftSince(const std::map<std::string, std::string>& before)
{
    WaitFor("Release's threads to leave the task list",
            [&] { return NewEntries(before, ProcessThreads()).empty(); });
    return NewEntries(before, ProcessThreads());
}

#endif
