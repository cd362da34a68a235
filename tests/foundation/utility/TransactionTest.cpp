/*
 * Exercises a transaction that holds resources and save points, and a finite state machine.
 * CTestResource appends a tag to a shared Journal for each commit, rollback, free and merge
 * request, so each test checks the exact order of those calls as a list of strings. Save points
 * come from a shared pool, CTransactionSavePoint::resourceList, whose top rises by one per alloc
 * and falls as the transaction releases them, so tests compare that top before and after. The
 * finite state tests drive CFiniteState through its allowed-shift masks, and the death tests
 * expect a machine of impossible shape to stop the process.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "foundation/utility/FiniteState.h"
#include "foundation/utility/Logger.h"
#include "foundation/utility/Transaction.h"
#include "support/CaptureLogger.h"

namespace {

// Journal of what resources did: "c:<name>" commit, "r:<name>" rollback, "f:<name>"
// free, "m:<name>" merge asked.
using Journal = std::vector<std::string>;

// Resource whose callbacks only record themselves in the journal; priority and merge answer are
// fixed at construction, so a test chooses commit order and merge outcome.
class CTestResource : public CResource
{
public:
    CTestResource(Journal* journal, const char* name, int priority = 1, void* owner = nullptr,
                  int mergeResult = RESOURCE_NOT_MERGED)
        : CResource(owner),
          m_journal(journal),
          m_name(name),
          m_priority(priority),
          m_mergeResult(mergeResult)
    {
    }
    void commit() override { m_journal->push_back(std::string("c:") + m_name); }
    void rollback() override { m_journal->push_back(std::string("r:") + m_name); }
    // free ends the object's life, so a resource must not be touched after its f: entry; resources
    // handed to a transaction are heap-allocated for this reason.
    void free() override
    {
        m_journal->push_back(std::string("f:") + m_name);
        delete this;
    }
    // Records the request and gives the configured answer whatever resource is offered; the
    // default RESOURCE_NOT_MERGED means a merge happens only where a test asks for one.
    int merge(CResource*) override
    {
        m_journal->push_back(std::string("m:") + m_name);
        return m_mergeResult;
    }
    int getPriority() override { return m_priority; }

private:
    Journal* m_journal;
    const char* m_name;
    int m_priority;
    int m_mergeResult;
};

// Keeps each shift the machine makes as a (from, to) pair; a refused shift adds nothing, so a test
// sees exactly which steps reached shiftAction.
class CCountingMachine : public CFiniteState
{
public:
    using CFiniteState::CFiniteState;
    void shiftAction(int from, int to) override { m_steps.emplace_back(from, to); }
    std::vector<std::pair<int, int>> m_steps;
};

// Points standard output at standard error in a death test's child, so a message written to
// standard output reaches the stream EXPECT_DEATH matches.
void ToStderr()
{
    dup2(2, 1);
}

// Only its address matters: resources given &owner count as sharing an owner, which the merge
// tests need.
int owner = 0;

}  // namespace

TEST(TransactionTest, CommitsByPriorityClassInTheOrderAdded)
{
    Journal journal;
    CTransaction transaction;
    transaction.addResource(new CTestResource(&journal, "A", 2));
    transaction.addResource(new CTestResource(&journal, "B", 0));
    transaction.addResource(new CTestResource(&journal, "C", 1));
    transaction.addResource(new CTestResource(&journal, "D", 5));
    transaction.addResource(new CTestResource(&journal, "E", -3));
    transaction.addResource(new CTestResource(&journal, "F", 1));
    transaction.commit();
    // Priorities 0 and -3 commit first in the order added (B, then E), then both 1s (C, F), then 2
    // (A), then 5 (D); each resource is freed right after its own commit.
    EXPECT_EQ((Journal{"c:B", "f:B", "c:E", "f:E", "c:C", "f:C", "c:F", "f:F", "c:A", "f:A", "c:D",
                       "f:D"}),
              journal);
    // Commit also empties the transaction.
    EXPECT_EQ(0, transaction.getResourceCount());
}

TEST(TransactionTest, LaterChangeMergesIntoAnEarlierOneBehindASavePoint)
{
    Journal journal;
    CTransaction transaction;
    // R1 and R2 share an owner and R1 answers RESOURCE_MERGED, so the later R2 can be folded into
    // it.
    transaction.addResource(new CTestResource(&journal, "R1", 1, &owner, RESOURCE_MERGED));
    CTransactionSavePoint::alloc(&transaction);
    EXPECT_EQ(1, transaction.getSavePointCount());
    transaction.addResource(new CTestResource(&journal, "R2", 1, &owner));
    // Taken after alloc, so it includes this save point.
    int top = CTransactionSavePoint::resourceList.getTop();
    transaction.commit();
    // R1 is asked to merge, R2 is freed without ever committing, and only R1 commits; the save
    // point leaves no entry because it is not a CTestResource.
    EXPECT_EQ((Journal{"m:R1", "f:R2", "c:R1", "f:R1"}), journal);
    // Commit hands the save point back to the pool.
    EXPECT_EQ(top - 1, CTransactionSavePoint::resourceList.getTop());
    EXPECT_EQ(0, transaction.getSavePointCount());
}

TEST(TransactionTest, WithoutSavePointNoMergeIsTried)
{
    Journal journal;
    CTransaction transaction;
    transaction.addResource(new CTestResource(&journal, "R1", 1, &owner, RESOURCE_MERGED));
    transaction.addResource(new CTestResource(&journal, "R2", 1, &owner));
    transaction.commit();
    // With no save point between them both resources commit on their own and no merge is asked,
    // though R1 would accept one.
    EXPECT_EQ((Journal{"c:R1", "f:R1", "c:R2", "f:R2"}), journal);
}

TEST(TransactionTest, MergeBackSearchRules)
{
    Journal journal;
    int other = 0;
    CTransaction transaction;
    // Index 0 shares the owner and would merge; index 1 has no owner; index 2 shares the owner but
    // stops merging; index 3 has another owner and would merge.
    transaction.addResource(new CTestResource(&journal, "X", 1, &owner, RESOURCE_MERGED));
    transaction.addResource(new CTestResource(&journal, "N", 1, nullptr));
    transaction.addResource(new CTestResource(&journal, "S", 1, &owner, RESOURCE_STOP_MERGE));
    transaction.addResource(new CTestResource(&journal, "O", 1, &other, RESOURCE_MERGED));
    // Never added to the transaction, so it is never freed and can live on the stack.
    CTestResource later(&journal, "L", 1, &owner);
    // The search starts just before the given index: O at 3 is passed over unasked because its
    // owner differs, and S at 2 is asked and ends the search.
    EXPECT_FALSE(transaction.mergeBack(4, &later, false));  // stopped by S
    EXPECT_EQ((Journal{"m:S"}), journal);
    journal.clear();
    // Starting below S, N at index 1 has no owner and ends the search before anything is asked.
    EXPECT_FALSE(transaction.mergeBack(2, &later, false));  // stopped by N, no owner
    EXPECT_EQ(Journal{}, journal);
    // With the last argument true, neither S's stop nor N's missing owner ends the search, and X
    // at index 0 takes the merge.
    EXPECT_TRUE(transaction.mergeBack(4, &later, true));
    EXPECT_EQ((Journal{"m:S", "m:X"}), journal);
    journal.clear();
    // Nothing lies before index 0, so there is nothing to merge into.
    EXPECT_FALSE(transaction.mergeBack(0, &later, true));
}

TEST(TransactionTest, RollbackToSavePointKeepsWhatCameBefore)
{
    Journal journal;
    CTransaction transaction;
    transaction.addResource(new CTestResource(&journal, "R1"));
    CTransactionSavePoint* point = CTransactionSavePoint::alloc(&transaction);
    transaction.addResource(new CTestResource(&journal, "R2"));
    transaction.addResource(new CTestResource(&journal, "R3"));
    transaction.rollbackToSavePoint(point);
    // Rollback goes newest first, each resource freed right after its rollback; R1, added before
    // the save point, is untouched.
    EXPECT_EQ((Journal{"r:R3", "f:R3", "r:R2", "f:R2"}), journal);
    ASSERT_EQ(2, transaction.getResourceCount());
    // The save point itself stays, right after R1.
    EXPECT_EQ(point, transaction.getResource(1));
    journal.clear();
    transaction.rollback();
    EXPECT_EQ((Journal{"r:R1", "f:R1"}), journal);
    EXPECT_EQ(0, transaction.getResourceCount());
    // The full rollback also releases the remaining save point.
    EXPECT_EQ(0, transaction.getSavePointCount());
}

TEST(TransactionTest, DestructorRollsBackAndNestedTransactionIsAResource)
{
    Journal journal;
    int top = CTransactionSavePoint::resourceList.getTop();
    {
        // Holds O1, then the inner transaction as an ordinary resource, then a save point, then
        // O2.
        CTransaction outer;
        CTransaction* inner = new CTransaction;
        inner->addResource(new CTestResource(&journal, "I1"));
        outer.addResource(new CTestResource(&journal, "O1"));
        outer.addResource(inner);
        CTransactionSavePoint::alloc(&outer);
        outer.addResource(new CTestResource(&journal, "O2"));
    }
    // Leaving scope rolls back newest first: O2, then the inner transaction rolls back its I1,
    // then O1; the pool top shows the save point came back.
    EXPECT_EQ((Journal{"r:O2", "f:O2", "r:I1", "f:I1", "r:O1", "f:O1"}), journal);
    EXPECT_EQ(top, CTransactionSavePoint::resourceList.getTop());
}

TEST(TransactionTest, SavePointsComeBackToThePoolInStackOrder)
{
    CTransaction transaction;
    int top = CTransactionSavePoint::resourceList.getTop();
    CTransactionSavePoint* first = CTransactionSavePoint::alloc(&transaction);
    CTransactionSavePoint* second = CTransactionSavePoint::alloc(&transaction);
    // Each alloc takes one pool entry and registers it with the transaction.
    EXPECT_EQ(top + 2, CTransactionSavePoint::resourceList.getTop());
    EXPECT_EQ(2, transaction.getSavePointCount());
    EXPECT_EQ(&transaction, second->getTransaction());
    transaction.rollback();
    EXPECT_EQ(top, CTransactionSavePoint::resourceList.getTop());
    // A released save point stays readable in the pool but belongs to no transaction.
    EXPECT_EQ(nullptr, first->getTransaction());
    // The pool hands out the last released entry first; rollback released second before first, so
    // first comes back.
    EXPECT_EQ(first, CTransactionSavePoint::alloc(&transaction));
    transaction.rollback();
}

TEST(FiniteStateTest, ShiftsOnlyAlongAllowedSteps)
{
    // Bit j of masks[i] allows a shift from state i to state j: idle to busy, busy to done, done
    // to idle.
    int masks[] = {0b010, 0b100, 0b001};
    const char* names[] = {"idle", "busy", "done"};
    CCountingMachine machine(3, masks, names, 0);
    // From idle, bit 2 of 0b010 is clear, so the shift is refused.
    EXPECT_FALSE(machine.shiftState(2));
    EXPECT_TRUE(machine.shiftState(1));
    // No shift to the current state: bit 1 of busy's mask 0b100 is clear.
    EXPECT_FALSE(machine.shiftState(1));
    // Targets outside 0..2 are refused, and with -1 likewise.
    EXPECT_FALSE(machine.shiftState(3));
    EXPECT_FALSE(machine.shiftState(-1));
    EXPECT_EQ(1, machine.getState());
    EXPECT_TRUE(machine.shiftState(2));
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 1}, {1, 2}}), machine.m_steps);

    CCaptureLogger logger;
    machine.output(&logger, 0);
    // Every state name gets its own tab-indented line and the current one is marked with an
    // asterisk.
    EXPECT_EQ("\nCFiniteState\n\tidle\n\tbusy\n\tdone*", logger.m_text);
}

TEST(FiniteStateTest, ThirtyTwoStatesReachTheLastBit)
{
    std::vector<int> masks(32, 0);
    // Only bit 31 of state 0's mask is set, so the highest state of the widest machine must still
    // be reachable.
    masks[0] = static_cast<int>(1u << 31);
    std::vector<const char*> names(32, "s");
    CFiniteState machine(32, masks.data(), names.data(), 0);
    EXPECT_TRUE(machine.shiftState(31));
}

TEST(FiniteStateDeathTest, BadMachinesAreDesignErrors)
{
    // Zeroed masks and null names suffice, since each case is refused for its shape alone.
    int masks[33] = {};
    const char* names[33] = {};
    // 33 states exceed the 32 bits of one mask.
    EXPECT_DEATH((ToStderr(), CFiniteState(33, masks, names, 0)),
                 "^DesignError:invalid finite state machine in line");
    // An initial state of 3 lies outside 0..2.
    EXPECT_DEATH((ToStderr(), CFiniteState(3, masks, names, 3)),
                 "^DesignError:invalid finite state machine in line");
    EXPECT_DEATH((ToStderr(), CFiniteState(3, masks, names, -1)),
                 "^DesignError:invalid finite state machine in line");
}
