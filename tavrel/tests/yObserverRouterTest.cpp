/*
 * Checks which handlers an observer router calls for a message, in what order, and when it lets go
 * of them. The fixture builds messages about records of a real table and sends them to a router
 * subclass. Handlers are registered under a message kind, table, record and variable; they and the
 * router's default write to one shared log, so a test compares that log with the expected calls.
 * Handlers given a counter raise it in their destructor, which shows the moment of release.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "yObserverRouter.h"
#include "yRecord.h"
#include "yTable.h"

namespace {

constexpr uint32_t ANY = yObserverRouter::kAny;

// Writes its name into a shared log when called; answers with a fixed result.
class LogHandler : public yObserverRouterBase {
public:
    LogHandler(std::string name, bool result, std::vector<std::string>* log, int* deleted = nullptr)
        : name_(std::move(name)), result_(result), log_(log), deleted_(deleted)
    {
    }
    ~LogHandler() override
    {
        if (deleted_)
            ++*deleted_;
    }
    bool Handle(uint32_t, yRecord*, yRecord*, yRecord*) override
    {
        log_->push_back(name_);
        return result_;
    }

private:
    std::string name_;
    bool result_;
    std::vector<std::string>* log_;
    int* deleted_;
};

class LogRouter : public yObserverRouter {
public:
    explicit LogRouter(std::vector<std::string>* log) : log_(log) {}
    // Runs only when no handler took the message, so "default" in the log marks an unhandled
    // message.
    bool handle_Default(uint32_t, yRecord*, yRecord*, yRecord*) override
    {
        log_->push_back("default");
        return false;
    }

private:
    std::vector<std::string>* log_;
};

// A message about a real record of a real table: 'what', 'tbid', the record's id, new and old values.
struct Message {
    yRecord record;
    yRecord* new_values;
    yRecord* old_values;
};

class yObserverRouterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        r1 = table.InsertRecord(new yRecord);
        r2 = table.InsertRecord(new yRecord);
    }

    // Copies the record's variables and id but not its children, then hangs two fresh children on
    // the copy: the first carries the new values, the second the old ones. A zero table_id means
    // the fixture's own table.
    std::unique_ptr<Message> Make(uint32_t what, long record_id, std::vector<uint32_t> new_vars,
                                  std::vector<uint32_t> old_vars, long table_id = 0)
    {
        auto m = std::make_unique<Message>();
        // The pointer from GetRecord is used only under the read lock; the message keeps a copy
        // and needs no lock later.
        table.LockRead();
        m->record.Copy(*table.GetRecord(record_id), false, true);
        table.UnlockRead();
        m->record.SetInt32('what', (int32_t)what, 0);
        m->record.SetInt32('tbid', (int32_t)(table_id ? table_id : table.TableID()), 0);
        m->record.AddChild(new yRecord, 0x7FFFFFFF);
        m->record.AddChild(new yRecord, 0x7FFFFFFF);
        // The values 1 and 0 are arbitrary; the cases depend only on which variable ids are
        // present on either side.
        for (uint32_t v : new_vars)
            m->record.Child(0)->SetInt32(v, 1, 0);
        for (uint32_t v : old_vars)
            m->record.Child(1)->SetInt32(v, 0, 0);
        // These point at children of m->record, so they are good only as long as the message
        // itself.
        m->new_values = m->record.Child(0);
        m->old_values = m->record.Child(1);
        return m;
    }

    void Send(yObserverRouter& router, Message& m)
    {
        router.HandleMessage((uint32_t)m.record.AsInt32('what', 0), &m.record, m.new_values, m.old_values);
    }

    yTable table{"router", 0};
    long r1 = 0, r2 = 0;
    std::vector<std::string> log;
};

TEST_F(yObserverRouterTest, MatchingTable)
{
    struct Entry {
        const char* name;
        uint32_t what;
        int table;      // 0: this table, 1: another table, -1: wildcard
        int record;     // 1: r1, 2: r2, -1: wildcard
        uint32_t variable;
    };
    struct Case {
        const char* name;
        uint32_t what;
        int record;
        std::vector<uint32_t> new_vars, old_vars;
        std::vector<std::string> called;
    };
    const std::vector<Entry> entries = {
        {"all", ANY, -1, -1, ANY},
        {"mod-only", 'Rmod', -1, -1, ANY},
        {"other-table", ANY, 1, -1, ANY},
        {"r1", ANY, 0, 1, ANY},
        {"r2-name", 'Rmod', 0, 2, 'name'},
        {"any-size", ANY, -1, -1, 'size'},
    };
    // The expected names follow the order of registration. For example, 'colr' on r2 satisfies
    // neither "r2-name" nor "any-size", which leaves "all" and "mod-only".
    const std::vector<Case> cases = {
        {"Rnew of r1", 'Rnew', 1, {}, {}, {"all", "r1"}},
        {"Rmod of r1 with size", 'Rmod', 1, {'size'}, {}, {"all", "mod-only", "r1", "any-size"}},
        {"Rmod of r2 with name in new values", 'Rmod', 2, {'name'}, {}, {"all", "mod-only", "r2-name"}},
        {"Rmod of r2 with name only in old values", 'Rmod', 2, {}, {'name'}, {"all", "mod-only", "r2-name"}},
        {"Rmod of r2 without name", 'Rmod', 2, {'colr'}, {}, {"all", "mod-only"}},
        {"Rdel of r2", 'Rdel', 2, {}, {}, {"all"}},
    };
    LogRouter router(&log);
    // Differs from the fixture's table id, so the "other-table" entry must stay silent in each
    // case.
    const long other_table = table.TableID() + 1000;
    for (const Entry& e : entries) {
        // Turns the small codes into real arguments: "r2-name" has table 0 and record 2, so it is
        // registered with this table's id and r2, while -1 passes through as the wildcard.
        long t = e.table == -1 ? -1 : (e.table == 0 ? table.TableID() : other_table);
        long r = e.record == -1 ? -1 : (e.record == 1 ? r1 : r2);
        router.AddHandler(new LogHandler(e.name, false, &log), e.what, t, r, e.variable);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        auto m = Make(c.what, c.record == 1 ? r1 : r2, c.new_vars, c.old_vars);
        Send(router, *m);
        std::vector<std::string> expected = c.called;
        expected.push_back("default");  // every handler answered false
        EXPECT_EQ(expected, log);
    }
}

TEST_F(yObserverRouterTest, HandlerRegisteredTwiceRunsOnce)
{
    LogRouter router(&log);
    auto* h = new LogHandler("h", true, &log);
    // Each entry takes over one reference, so registering the same handler twice needs a second
    // one; otherwise releasing both entries would release a deleted handler.
    h->AddRef();
    router.AddHandler(h, ANY, -1, r1, ANY);
    router.AddHandler(h, ANY, -1, -1, ANY);
    auto m = Make('Rmod', r1, {'name'}, {});
    Send(router, *m);
    EXPECT_EQ(std::vector<std::string>{"h"}, log);  // handled: no default
}

TEST_F(yObserverRouterTest, DefaultRunsWhenNoEntryOrNoHandlerTookIt)
{
    LogRouter router(&log);
    auto m = Make('Rmod', r1, {'name'}, {});
    Send(router, *m);
    EXPECT_EQ(std::vector<std::string>{"default"}, log);
    log.clear();
    router.AddHandler(new LogHandler("no", false, &log), ANY, -1, -1, ANY);
    // Would answer true, but it is registered for 'Rdel', so the 'Rmod' message must pass it by
    // and still reach the default.
    router.AddHandler(new LogHandler("yes", true, &log), 'Rdel', -1, -1, ANY);
    Send(router, *m);
    EXPECT_EQ((std::vector<std::string>{"no", "default"}), log);
}

TEST_F(yObserverRouterTest, RemoveHandlerByRecordKeepsWildcardEntries)
{
    LogRouter router(&log);
    int deleted = 0;
    router.AddHandler(new LogHandler("exact", true, &log, &deleted), ANY, table.TableID(), r1, ANY);
    router.AddHandler(new LogHandler("wild", true, &log, &deleted), ANY, table.TableID(), -1, ANY);
    // Both entries cover r1, but only the one naming r1 goes; the wildcard entry must go on
    // handling the record.
    router.RemoveHandlerByRecord(table.TableID(), r1);
    EXPECT_EQ(1, deleted);
    EXPECT_EQ(1, router.HandlerCount());
    auto m = Make('Rmod', r1, {'name'}, {});
    Send(router, *m);
    EXPECT_EQ(std::vector<std::string>{"wild"}, log);
}

TEST_F(yObserverRouterTest, AddThenRemoveDeletesFreshHandler)
{
    int deleted = 0;
    {
        LogRouter router(&log);
        auto* h = new LogHandler("h", true, &log, &deleted);
        router.AddHandler(h, 'Rmod', table.TableID(), r1, 'name');
        router.RemoveHandler(h, 'Rmod', table.TableID(), r2, 'name');  // not equal in all five
        EXPECT_EQ(0, deleted);
        router.RemoveHandler(h, 'Rmod', table.TableID(), r1, 'name');
        EXPECT_EQ(1, deleted);
        // Left registered on purpose, so that the end of the scope shows the router's destructor
        // releasing it.
        router.AddHandler(new LogHandler("kept", true, &log, &deleted), ANY, -1, -1, ANY);
    }
    EXPECT_EQ(2, deleted);  // the router released the rest
}

TEST_F(yObserverRouterTest, HandlerMayRemoveEntriesWhileCalled)
{
    LogRouter router(&log);
    int deleted = 0;
    // Removes the entries of its own record from inside the call, its own entry included, so the
    // router has to keep both the handler and its walk over the entries valid until Handle
    // returns.
    struct Remover : yObserverRouterBase {
        yObserverRouter* router;
        long table_id, record_id;
        std::vector<std::string>* log;
        bool Handle(uint32_t, yRecord*, yRecord*, yRecord*) override
        {
            log->push_back("remover");
            router->RemoveHandlerByRecord(table_id, record_id);
            return true;
        }
    };
    auto* remover = new Remover;
    remover->router = &router;
    remover->table_id = table.TableID();
    remover->record_id = r1;
    remover->log = &log;
    router.AddHandler(remover, ANY, table.TableID(), r1, ANY);
    router.AddHandler(new LogHandler("removed", true, &log, &deleted), ANY, table.TableID(), r1, ANY);
    auto m = Make('Rmod', r1, {'name'}, {});
    Send(router, *m);
    EXPECT_EQ(std::vector<std::string>{"remover"}, log);
    // The remover answered true, which alone would keep "removed" out of the log; the deletion
    // count is what shows that its entry really went.
    EXPECT_EQ(1, deleted);
    EXPECT_EQ(0, router.HandlerCount());
}

}  // namespace
