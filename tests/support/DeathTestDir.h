// CDeathTestDir: a temporary directory (TempDir.h) that a death test and its child share, so
// that a child, which ends without running destructors, leaves nothing behind. Made on the
// test's main thread before the death test: in the test's own process a new directory
// (MakeTempDir), named to the children of a threadsafe death test in the environment
// (VEMRA_DEATH_TEST_DIR); in such a child, which runs the test again from its start, the
// parent's directory, the one the death test running is given. The test's own process
// removes it, with whatever the child wrote in it, when the object goes (the watchdog, when it
// ends the program first); a child never does.
// One at a time in a test.
#ifndef VEMRA_TESTS_SUPPORT_DEATHTESTDIR_H
#define VEMRA_TESTS_SUPPORT_DEATHTESTDIR_H

#include <stdlib.h>

#include <string>

#include "support/TempDir.h"
#include "support/TestWatchdog.h"

class CDeathTestDir
{
public:
    explicit CDeathTestDir(const std::string& prefix = "vemra_userapi_")
    {
        const char* parents = InDeathTestChild() ? getenv(kVariable) : nullptr;
        if (parents != nullptr && parents[0] != '\0') {
            m_path = parents;
            return;
        }
        m_path = MakeTempDir(prefix);
        m_owned = m_path != "/tmp/";
        if (m_owned) {
            setenv(kVariable, m_path.c_str(), 1);
            WatchdogRemovesDir(m_path);
        }
    }
    ~CDeathTestDir()
    {
        if (m_owned) {
            // Emptied, not removed: removing a variable moves the others under a thread
            // that may be reading them.
            setenv(kVariable, "", 1);
            WatchdogForgetsDir(m_path);
            RemoveTempDir(m_path);
        }
    }
    CDeathTestDir(const CDeathTestDir&) = delete;
    CDeathTestDir& operator=(const CDeathTestDir&) = delete;

    // The directory's path with a trailing '/' (a prefix for the files of a user API object).
    const std::string& Prefix() const { return m_path; }

private:
    static constexpr const char* kVariable = "VEMRA_DEATH_TEST_DIR";
    std::string m_path;
    bool m_owned = false;
};

#endif
