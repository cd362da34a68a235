// VEMRA_ASSERT_IN_THREAD(thread): checks a "that thread only" rule in debug builds. thread
// is a const CThread* (a reactor, a dispatcher); while it runs, the caller must be on it.
// Before Create and after Join any thread may call, as the rules allow for a reactor that
// does not run. A broken rule aborts through assert; with NDEBUG nothing is evaluated.
#ifndef VEMRA_FOUNDATION_EVENT_THREADCHECK_H
#define VEMRA_FOUNDATION_EVENT_THREADCHECK_H

#include <cassert>

#include "foundation/event/Thread.h"

#define VEMRA_ASSERT_IN_THREAD(thread) \
    assert((thread) == nullptr || !(thread)->IsStarted() || (thread)->IsCurrentThread())

#endif
