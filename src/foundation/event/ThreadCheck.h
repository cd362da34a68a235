// VEMRA_ASSERT_IN_THREAD(thread): checks a "that thread only" rule in builds with
// assertions. thread is a const CThread* (a reactor, a dispatcher); while it is started
// the caller must be on it. Before its first Create any thread may call; once it has
// ended, any thread but another CThread's own (CThread::IsCallerAllowed): a handler that
// a thread still running sends to an ended reactor runs on the sender's thread, and is
// caught there whether the ended one has been joined yet or not. A broken rule aborts
// through assert; with NDEBUG nothing is evaluated.
#ifndef VEMRA_FOUNDATION_EVENT_THREADCHECK_H
#define VEMRA_FOUNDATION_EVENT_THREADCHECK_H

#include <cassert>

#include "foundation/event/Thread.h"

#define VEMRA_ASSERT_IN_THREAD(thread) assert((thread) == nullptr || (thread)->IsCallerAllowed())

#endif
