/*
 * Tests how yObserverHandler queues messages for observers and delivers them. A post names an
 * observer by ID; the message goes into the queue of the handler that owns it, and either the
 * handler's thread or a direct call to ObserveOneMessage takes it out and passes it to the
 * observer. Startup comes before the first post, and an observer must be added to a handler before
 * posts can reach it. The thread tests call Stop before reading what was received and detach
 * observers that are still attached.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "observer_probe.h"
#include "yObserver.h"
#include "yRecord.h"

namespace {

// A handler without a thread: the test drains it.
class yObserverHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        yObserverHandler::Startup();
        handler.AddObserver(&a);
        handler.AddObserver(&b);
    }
    void TearDown() override
    {
        // Members are destroyed in reverse order, both observers before the handler. Detaching
        // them here means the handler holds neither when they go.
        a.RemoveFromOwner();
        b.RemoveFromOwner();
    }
    // Empties the whole queue, including messages for the other observer, and then returns the
    // sequence numbers o has received so far. It does not clear them, so a second call would
    // return the earlier ones again.
    std::vector<int32_t> Drain(ProbeObserver& o)
    {
        while (handler.ObserveOneMessage() == 0) {
        }
        std::vector<int32_t> seqs;
        for (auto& m : o.Received())
            seqs.push_back(m.seq);
        return seqs;
    }

    yObserverHandler handler{"test"};
    ProbeObserver a;
    ProbeObserver b;
};

// Counts the wake-ups a handler gives itself.
class CountingHandler : public yObserverHandler {
public:
    CountingHandler() : yObserverHandler("counting") {}
    // Replaces the real wake-up, which is enough here because this handler never runs a thread.
    void SignalQueue() override { ++signals; }
    std::atomic<int> signals{0};
};

TEST_F(yObserverHandlerTest, PostToUnknownObserverFails)
{
    EXPECT_EQ(-1, yObserverHandler::PostNotification(0x7FFFFFF0, MakeMessage('test', 1), 0));
    // A post to an unknown ID must fail without leaving a message behind in some queue.
    EXPECT_EQ(0, handler.QueuedCount());
}

TEST_F(yObserverHandlerTest, DeliversInPostingOrderWithObserverId)
{
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(0, yObserverHandler::PostNotification(a.ObserverID(), MakeMessage('test', i), 0));
    EXPECT_EQ(5, handler.QueuedCount());
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3, 4}), Drain(a));
    EXPECT_EQ('test', a.Received()[0].what);
    // With five messages delivered, the next call has nothing to take and says so with -1.
    EXPECT_EQ(-1, handler.ObserveOneMessage());
}

TEST_F(yObserverHandlerTest, ObserveOneMessageOnEmptyQueue)
{
    EXPECT_EQ(-1, handler.ObserveOneMessage());
}

// Coalescing replaces the newest queued message only when it is for the same observer.
TEST_F(yObserverHandlerTest, CoalescingTable)
{
    struct Post {
        char who;           // 'a' or 'b'
        uint32_t what;
        int32_t seq;
        uint32_t coalesce;
    };
    // The posts are made in order and then delivered together; a_gets and b_gets list the sequence
    // numbers that survive. In the last row the newest message when 3 arrives belongs to b, so 3
    // is appended and the older match 1 stays.
    struct Case {
        const char* name;
        std::vector<Post> posts;
        std::vector<int32_t> a_gets;
        std::vector<int32_t> b_gets;
    };
    // The coalesce value names the variable to compare. With 'what' two messages match if their
    // what is equal. With 'zzzz', which neither message has, they also count as equal, so 2
    // replaces 1 despite the different what.
    const std::vector<Case> cases = {
        {"same what, same observer: second replaces first", {{'a', 'Xmod', 1, 0}, {'a', 'Xmod', 2, 'what'}}, {2}, {}},
        {"different what: both kept", {{'a', 'Xmod', 1, 0}, {'a', 'Ynew', 2, 'what'}}, {1, 2}, {}},
        {"coalesce 0 never replaces", {{'a', 'Xmod', 1, 0}, {'a', 'Xmod', 2, 0}}, {1, 2}, {}},
        {"variable neither holds counts as equal", {{'a', 'Xmod', 1, 0}, {'a', 'Ynew', 2, 'zzzz'}}, {2}, {}},
        {"another observer's message is never dropped", {{'b', 'Xmod', 1, 0}, {'a', 'Xmod', 2, 'what'}}, {2}, {1}},
        {"only the newest message is compared", {{'a', 'Xmod', 1, 0}, {'b', 'Xmod', 2, 0}, {'a', 'Xmod', 3, 'what'}}, {1, 3}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Post& p : c.posts) {
            ProbeObserver& o = p.who == 'a' ? a : b;
            ASSERT_EQ(0, yObserverHandler::PostNotification(o.ObserverID(), MakeMessage(p.what, p.seq), p.coalesce));
        }
        while (handler.ObserveOneMessage() == 0) {
        }
        std::vector<int32_t> got_a, got_b;
        for (auto& m : a.Received())
            got_a.push_back(m.seq);
        for (auto& m : b.Received())
            got_b.push_back(m.seq);
        EXPECT_EQ(c.a_gets, got_a);
        EXPECT_EQ(c.b_gets, got_b);
        // Both observers are shared by the rows, so what they received is cleared before the next
        // one.
        a.Received().clear();
        b.Received().clear();
    }
}

TEST(yObserverHandlerSignalTest, CoalescedPostSignalsOnce)
{
    yObserverHandler::Startup();
    CountingHandler handler;
    ProbeObserver o;
    handler.AddObserver(&o);
    yObserverHandler::PostNotification(o.ObserverID(), MakeMessage('Xmod', 1), 'what');
    yObserverHandler::PostNotification(o.ObserverID(), MakeMessage('Xmod', 2), 'what');
    // The second post took the place of the first, so one message is still queued and the wake-up
    // already given covers it. Another signal would wake the thread for nothing.
    EXPECT_EQ(1, handler.signals.load());
    EXPECT_EQ(1, handler.QueuedCount());
    o.RemoveFromOwner();
}

TEST_F(yObserverHandlerTest, RemoveObserverDropsOnlyItsMessages)
{
    // Messages alternate, 0, 2 and 4 for a and 1, 3 and 5 for b, so the removal has to pick from
    // between messages that must stay in order.
    for (int i = 0; i < 6; ++i) {
        ProbeObserver& o = (i % 2) ? b : a;
        yObserverHandler::PostNotification(o.ObserverID(), MakeMessage('test', i), 0);
    }
    handler.RemoveObserver(a.ObserverID());
    EXPECT_EQ(nullptr, a.Owner());
    EXPECT_EQ(3, handler.QueuedCount());
    EXPECT_EQ((std::vector<int32_t>{1, 3, 5}), Drain(b));
    EXPECT_TRUE(a.Received().empty());
    // Once removed, the ID is unknown again and posting to it fails.
    EXPECT_EQ(-1, yObserverHandler::PostNotification(a.ObserverID(), MakeMessage('test', 9), 0));
}

TEST_F(yObserverHandlerTest, StoppedObserverDropsMessagesAtDelivery)
{
    yObserverHandler::PostNotification(a.ObserverID(), MakeMessage('test', 1), 0);
    a.StopRunning();
    EXPECT_FALSE(a.IsRunning());
    // The message is taken from the queue and the call reports success, but the observer never
    // sees it. A result of 0 therefore means that a message was consumed, not that it was handled.
    EXPECT_EQ(0, handler.ObserveOneMessage());
    EXPECT_TRUE(a.Received().empty());
    EXPECT_EQ(-1, handler.ObserveOneMessage());
}

TEST_F(yObserverHandlerTest, ObserverHeldByAnotherHandlerIsRefused)
{
    yObserverHandler other("other");
    // An observer belongs to one handler at a time. The refused call must not disturb the current
    // owner, so the post below still lands in the first handler.
    EXPECT_EQ(-1, other.AddObserver(&a));
    EXPECT_EQ(&handler, a.Owner());
    EXPECT_EQ(0, handler.AddObserver(&a));  // again on its own handler: nothing changes
    yObserverHandler::PostNotification(a.ObserverID(), MakeMessage('test', 1), 0);
    EXPECT_EQ(1, handler.QueuedCount());
    EXPECT_EQ(0, other.QueuedCount());
}

TEST(yObserverHandlerThreadTest, StopOnHandlerThatNeverRanDoesNothing)
{
    yObserverHandler handler("idle");
    // Both calls return 0, so cleanup code may call Stop without knowing whether the thread was
    // started.
    EXPECT_EQ(0, handler.Stop());
    EXPECT_EQ(0, handler.Stop());
}

TEST(yObserverHandlerThreadTest, PostsToStoppedHandlerWaitForTheNextRun)
{
    yObserverHandler::Startup();
    yObserverHandler handler("restart");
    ProbeObserver o;
    handler.AddObserver(&o);
    ASSERT_EQ(0, handler.Run("restart"));
    // Stopping leaves the observer attached, which is why posts are still accepted and queued
    // below.
    ASSERT_EQ(0, handler.Stop());
    // While stopped: a burst far beyond what the wake-up semaphore counts.
    for (int i = 0; i < 2000; ++i)
        yObserverHandler::PostNotification(o.ObserverID(), MakeMessage('test', i), 0);
    EXPECT_EQ(2000, handler.QueuedCount());
    ASSERT_EQ(0, handler.Run("restart"));
    // Nothing is posted after the second Run, so the thread has to find the backlog by itself.
    // Waiting for one signal per message would leave some behind if the semaphore could not count
    // them all.
    EXPECT_TRUE(o.WaitFor(2000));
    handler.Stop();
    o.RemoveFromOwner();
    ASSERT_EQ(2000u, o.Received().size());
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(i, o.Received()[i].seq);
}

// 10,000 posts; in the middle a burst of 2,000 arrives while the thread is busy. Every message is
// delivered in order without waiting for later posts.
TEST(yObserverHandlerThreadTest, BurstBeyondSemaphoreIsDeliveredInOrder)
{
    yObserverHandler::Startup();
    yObserverHandler handler("burst");
    ProbeObserver o;
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::promise<void> entered;
    o.on_message = [&](uint32_t, yRecord* m) {
        // Message 3999 is the last of the first batch. Its handler reports that it has been
        // reached and then blocks, which holds the delivery thread while the next 2,000 messages
        // pile up. The number occurs once, so the promise is set once.
        if (m->AsInt32('seq.', -1) == 3999) {
            entered.set_value();
            open.wait();
        }
    };
    handler.AddObserver(&o);
    ASSERT_EQ(0, handler.Run("burst"));
    int seq = 0;
    for (; seq < 4000; ++seq)
        ASSERT_EQ(0, yObserverHandler::PostNotification(o.ObserverID(), MakeMessage('test', seq), 0));
    // From here on the thread is known to be inside the handler, so the posts below cannot be
    // drained as they come in.
    entered.get_future().wait();
    for (; seq < 6000; ++seq)
        ASSERT_EQ(0, yObserverHandler::PostNotification(o.ObserverID(), MakeMessage('test', seq), 0));
    gate.set_value();
    // Waiting before anything else is posted shows that the burst drains without help from later
    // wake-ups.
    EXPECT_TRUE(o.WaitFor(6000)) << "delivered " << o.Count();
    // A last batch checks that signalling still works after the semaphore has been pushed to its
    // limit.
    for (; seq < 10000; ++seq)
        ASSERT_EQ(0, yObserverHandler::PostNotification(o.ObserverID(), MakeMessage('test', seq), 0));
    EXPECT_TRUE(o.WaitFor(10000)) << "delivered " << o.Count();
    handler.Stop();
    o.RemoveFromOwner();
    ASSERT_EQ(10000u, o.Received().size());
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(i, o.Received()[i].seq);
}

TEST(yObserverHandlerThreadTest, StopFromDeliveryThreadIsRefused)
{
    yObserverHandler::Startup();
    yObserverHandler handler("self-stop");
    ProbeObserver o;
    // Starts at 1, which is neither the refusal nor the success value, so a Stop that was never
    // called can't pass for either.
    std::atomic<long> result{1};
    // This runs on the delivery thread. A Stop that waited for that thread to end would here be
    // waiting for itself, so it has to refuse with -1 and leave the handler running.
    o.on_message = [&](uint32_t, yRecord*) { result = handler.Stop(); };
    handler.AddObserver(&o);
    ASSERT_EQ(0, handler.Run("self-stop"));
    yObserverHandler::PostNotification(o.ObserverID(), MakeMessage('test', 1), 0);
    ASSERT_TRUE(o.WaitFor(1));
    EXPECT_EQ(-1, result.load());
    EXPECT_TRUE(handler.IsRunning());
    // The same call from the test's own thread succeeds.
    EXPECT_EQ(0, handler.Stop());
    o.RemoveFromOwner();
}

// Removal from another thread while the observer's message is being handled neither deadlocks
// nor returns before the call is over.
TEST(yObserverHandlerThreadTest, RemoveObserverDuringDeliveryWaitsForTheCall)
{
    yObserverHandler::Startup();
    yObserverHandler handler("remove");
    ProbeObserver o;
    ProbeObserver other;
    std::promise<void> entered;
    std::atomic<bool> removing{false};
    std::atomic<bool> call_over{false};
    o.on_message = [&](uint32_t, yRecord* m) {
        if (m->AsInt32('seq.', -1) == 0) {
            entered.set_value();
            // Holds message 0 in delivery until the other thread is about to call RemoveObserver,
            // so that the removal overlaps the call.
            while (!removing)
                std::this_thread::yield();
            // Give the remover time to reach the wait for this call.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Posting from inside a delivery takes the index and queue locks again.
            yObserverHandler::PostNotification(other.ObserverID(), MakeMessage('test', 100), 0);
            // Set as the last step of the handler. If RemoveObserver returned early, the remover
            // would find it still false.
            call_over = true;
        }
    };
    handler.AddObserver(&o);
    handler.AddObserver(&other);
    ASSERT_EQ(0, handler.Run("remove"));
    for (int i = 0; i < 50; ++i)
        yObserverHandler::PostNotification(o.ObserverID(), MakeMessage('test', i), 0);
    // The thread is now inside message 0, and the other 49 messages for o are waiting in the
    // queue.
    entered.get_future().wait();
    std::thread remover([&] {
        removing = true;
        handler.RemoveObserver(o.ObserverID());
        EXPECT_TRUE(call_over.load());
    });
    remover.join();
    // By the time the removal has returned, o can no longer be posted to.
    EXPECT_EQ(-1, yObserverHandler::PostNotification(o.ObserverID(), MakeMessage('test', 99), 0));
    // The message posted from inside the delivery arrives, so dropping o's messages did not take
    // this one along.
    EXPECT_TRUE(other.WaitFor(1));
    handler.Stop();
    other.RemoveFromOwner();
    EXPECT_EQ(1u, o.Count());  // the queued rest was dropped
}

// Several threads post to observers of two handlers; every message arrives once, in each poster's
// order.
TEST(yObserverHandlerThreadTest, ConcurrentPostersKeepPerPosterOrder)
{
    yObserverHandler::Startup();
    yObserverHandler h1("p1"), h2("p2");
    ProbeObserver o1, o2;
    h1.AddObserver(&o1);
    h2.AddObserver(&o2);
    ASSERT_EQ(0, h1.Run("p1"));
    ASSERT_EQ(0, h2.Run("p2"));
    const int kPosters = 4, kEach = 500;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                ProbeObserver& o = (i % 2) ? o2 : o1;
                // The sequence number carries both the poster and its counter: poster 2 at step 7
                // sends 200007. This works as long as kEach stays below 100000.
                yObserverHandler::PostNotification(o.ObserverID(), MakeMessage('test', p * 100000 + i), 0);
            }
        });
    for (auto& t : posters)
        t.join();
    // Even steps go to o1 and odd ones to o2, so each observer expects 4 * 500 / 2 = 1000
    // messages.
    EXPECT_TRUE(o1.WaitFor(kPosters * kEach / 2));
    EXPECT_TRUE(o2.WaitFor(kPosters * kEach / 2));
    h1.Stop();
    h2.Stop();
    o1.RemoveFromOwner();
    o2.RemoveFromOwner();
    for (ProbeObserver* o : {&o1, &o2}) {
        std::vector<int> last(kPosters, -1);
        for (auto& m : o->Received()) {
            int p = m.seq / 100000, i = m.seq % 100000;
            // Posters may interleave freely, but each one's counter must keep rising. A strict
            // rise also rules out duplicates, so 1000 messages for an observer can only be the
            // complete set.
            ASSERT_GT(i, last[p]);
            last[p] = i;
        }
    }
}

}  // namespace
