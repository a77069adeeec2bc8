/*
 * Covers the life of an observer: its id, its running state and its link to the handler that owns
 * it. The tests start the handler system, add observers, post to them by id, and check that
 * leaving the owner or losing it clears the owner, the queue and the index by which posts find an
 * observer.
 */
#include <gtest/gtest.h>

#include <set>

#include "observer_probe.h"
#include "yObserver.h"

namespace {

TEST(yObserverTest, IdsAreUniqueAndObserversStartRunning)
{
    ProbeObserver a, b, c;
    // A set drops duplicates, so three entries mean three different ids.
    std::set<long> ids{a.ObserverID(), b.ObserverID(), c.ObserverID()};
    EXPECT_EQ(3u, ids.size());
    EXPECT_LT(a.ObserverID(), b.ObserverID());
    EXPECT_TRUE(a.IsRunning());
    a.StopRunning();
    EXPECT_FALSE(a.IsRunning());
    EXPECT_EQ(nullptr, a.Owner());
}

TEST(yObserverTest, RemoveFromOwnerLeavesTheIndex)
{
    yObserverHandler::Startup();
    yObserverHandler handler("owner");
    ProbeObserver o;
    o.RemoveFromOwner();  // no owner: nothing happens
    ASSERT_EQ(0, handler.AddObserver(&o));
    EXPECT_EQ(&handler, o.Owner());
    EXPECT_EQ(0, yObserverHandler::PostNotification(o.ObserverID(), MakeMessage('test', 1), 0));
    o.RemoveFromOwner();
    EXPECT_EQ(nullptr, o.Owner());
    EXPECT_EQ(0, handler.QueuedCount());
    EXPECT_EQ(-1, yObserverHandler::PostNotification(o.ObserverID(), MakeMessage('test', 2), 0));
}

TEST(yObserverTest, DeletedHandlerClearsOwnersOfObserversStillListed)
{
    yObserverHandler::Startup();
    ProbeObserver o;
    {
        yObserverHandler handler("short-lived");
        handler.AddObserver(&o);
        handler.RemoveObserver(o.ObserverID());
        handler.AddObserver(&o);
        // Posted while the observer is listed; none of the three may stay queued once it is
        // removed.
        for (int i = 0; i < 3; ++i)
            yObserverHandler::PostNotification(o.ObserverID(), MakeMessage('test', i), 0);
        handler.RemoveObserver(o.ObserverID());
        EXPECT_EQ(0, handler.QueuedCount());
        // Listed again with a message posted, so the handler is destroyed while it still has an
        // observer.
        handler.AddObserver(&o);
        yObserverHandler::PostNotification(o.ObserverID(), MakeMessage('test', 9), 0);
    }
    // Deleted with the observer still listed: the owner is cleared and the index entry is gone,
    // so a post fails instead of reaching the deleted handler.
    EXPECT_EQ(nullptr, o.Owner());
    EXPECT_EQ(-1, yObserverHandler::PostNotification(o.ObserverID(), MakeMessage('test', 10), 0));
}

}  // namespace
