/*
 * Drives the yBoot registry through registration, Startup and Shutdown and checks the order in
 * which the modules' start and stop functions run. The start and stop templates note each call in
 * the TestEvents list and in the trace log, so a test can compare either one. The registry
 * outlives a single test, so the fixture shuts it down before and after each test and owns the
 * registrations in between. Starts follow registration order unless a start function asks for a
 * dependency through Depends, and stops run in the reverse of the order reached.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "TestEvents.h"
#include "TestFolder.h"
#include "yBoot.h"
#include "yLibrary.h"
#include "yString.h"
#include "yStringID.h"
#include "yTrace.h"

namespace {

// Turns a four-character id back into text, such as 'fora' into "fora". The fifth byte is there
// because the return reads the array as a zero-terminated string.
std::string code(int32_t id) {
    char text[5];
    yString::Set4CCCC(text, static_cast<uint32_t>(id));
    return text;
}

// Records the text in the event list and in the trace log. It goes through "%s" so that a percent
// sign in it is not taken for a format.
void event(const std::string& text) {
    jig_test_event(text.c_str());
    yTraceNote("%s\n", text.c_str());
}

// The id is a template argument, so each id gets its own function without parameters, which is the
// form a registration accepts.
template <int32_t ID>
void start_module() {
    event("start " + code(ID));
}
template <int32_t ID>
void stop_module() {
    event("stop " + code(ID));
}
// Starts DEP first.
template <int32_t ID, int32_t DEP>
void start_after() {
    // By the time Depends returns, DEP has started or the request has been refused, so DEP's line
    // lands in the list ahead of this one.
    yBoot::Depends(DEP, nullptr);
    event("start " + code(ID));
}

// Shared by the whole program and not cleared by the fixture: a test that counts calls must set it
// to 0 first.
int g_anchor_calls = 0;
void anchor() { ++g_anchor_calls; }

// Each test starts from an empty registry and keeps its registrations alive until the registry has
// been shut down; the trace log goes into the test's own folder.
class yBootTest : public ::testing::Test {
protected:
    // Shutdown comes before the clear because it may run stop functions, whose events must not
    // leak into the new test. A failed assertion here makes gtest skip the test body.
    void SetUp() override {
        yBoot::Shutdown();
        TestEvents().clear();
        ASSERT_EQ(chmod(folder_.Path().c_str(), 0700), 0);
        yTrace::SetLogFolder(folder_.Path().c_str());
    }
    // The order matters: the registry is shut down while the registrations are still alive, then
    // they are destroyed, and the log is closed before its folder goes away with the fixture.
    void TearDown() override {
        yBoot::Shutdown();
        modules_.clear();
        yTrace::Shutdown();
        yTrace::SetLogFolder(nullptr);
    }
    // Constructing the yBoot is what registers it. modules_ owns the object, so the returned
    // pointer is good until that entry is erased or the vector is cleared; growth of the vector
    // does not move the object.
    yBoot* Register(yBoot::Function start, yBoot::Function stop, int32_t id) {
        modules_.push_back(std::make_unique<yBoot>(start, stop, id));
        return modules_.back().get();
    }
    std::string Log() const { return folder_.ReadFile("ostrel_trace_log.txt"); }

    TestFolder folder_;
    std::vector<std::unique_ptr<yBoot>> modules_;
};

using Events = std::vector<std::string>;

}  // namespace

// Runs first, while the registrations the foundation made at load are still in the registry.
TEST(yKorbTest, RegisteredWithYxmlAtLoad) {
    // Uses plain TEST because the fixture's SetUp would shut the registry down and lose the
    // load-time registrations this test is about.
    TestFolder folder;
    ASSERT_EQ(chmod(folder.Path().c_str(), 0700), 0);
    yTrace::SetLogFolder(folder.Path().c_str());
    yBoot::Startup();
    ASSERT_NE(yStringID::Default(), nullptr);
    EXPECT_STREQ(yStringID::Default()->StringForID('xTag'), "_xml_tag");
    EXPECT_STREQ(yStringID::Default()->StringForID('xTxt'), "_xml_text");
    yTraceNote("still running\n");
    yBoot::Shutdown();
    yTrace::SetLogFolder(nullptr);
    std::string log = folder.ReadFile("ostrel_trace_log.txt");
    // Guards the subtraction below: with fewer than 8 bytes the unsigned result would wrap and
    // substr would throw. The 8 are six dashes and two newlines.
    ASSERT_GE(log.size(), 8u);
    EXPECT_NE(log.find("still running"), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.size() - 8), "------\n\n");
}

TEST_F(yBootTest, DependencyStartsFirstAndStopsLast) {
    // 'fora' is registered before the module it needs.
    Register(start_after<'fora', 'tkrb'>, stop_module<'fora'>, 'fora');
    Register(start_module<'tkrb'>, stop_module<'tkrb'>, 'tkrb');
    Register(start_module<'Grel'>, stop_module<'Grel'>, 'Grel');
    // Startup reaches 'fora' first; its Depends call starts 'tkrb' from inside, so 'tkrb' is noted
    // first and is not started again when its own turn comes.
    yBoot::Startup();
    EXPECT_EQ(TestEvents(), (Events{"start tkrb", "start fora", "start Grel"}));
    yBoot::Shutdown();
    EXPECT_EQ(TestEvents(), (Events{"start tkrb", "start fora", "start Grel", "stop Grel", "stop fora", "stop tkrb"}));
}

TEST_F(yBootTest, SecondRegistrationOfAnIdIsIgnored) {
    Register(start_module<'dupl'>, stop_module<'dupl'>, 'dupl');
    // Same id but other functions, so a "start othr" line would give away a replaced or doubled
    // registration.
    Register(start_module<'othr'>, stop_module<'othr'>, 'dupl');
    yBoot::Startup();
    yBoot::Startup();  // a second call starts nothing again
    yBoot::Shutdown();
    EXPECT_EQ(TestEvents(), (Events{"start dupl", "stop dupl"}));
}

TEST_F(yBootTest, LateModuleStartsAtOnceAndStopsFirst) {
    Register(start_module<'aaaa'>, stop_module<'aaaa'>, 'aaaa');
    yBoot::Startup();
    // Startup has already run, so the constructor itself starts the module. 'aaaa' is running by
    // then, and Depends does not start it twice.
    Register(start_after<'late', 'aaaa'>, stop_module<'late'>, 'late');
    EXPECT_EQ(TestEvents(), (Events{"start aaaa", "start late"}));
    Register(start_module<'lat2'>, stop_module<'lat2'>, 'lat2');
    yBoot::Shutdown();
    EXPECT_EQ(TestEvents(),
              (Events{"start aaaa", "start late", "start lat2", "stop lat2", "stop late", "stop aaaa"}));
}

TEST_F(yBootTest, ModuleWithoutStartFunctionIsStillNumberedAndStopped) {
    Register(start_module<'frst'>, stop_module<'frst'>, 'frst');
    // Has no start function but still takes its place in the order, so its stop runs before that
    // of 'frst'.
    Register(nullptr, stop_module<'nost'>, 'nost');
    Register(start_module<'last'>, nullptr, 'last');
    Register(nullptr, nullptr, 'none');
    yBoot::Startup();
    yBoot::Shutdown();
    EXPECT_EQ(TestEvents(), (Events{"start frst", "start last", "stop nost", "stop frst"}));
}

TEST_F(yBootTest, UnknownDependencyIsIgnoredButItsAnchorRuns) {
    g_anchor_calls = 0;
    Register(
        [] {
            // No module 'gone' is registered here, yet Depends still calls the anchor once and
            // lets the start function carry on.
            yBoot::Depends('gone', anchor);
            event("start uses");
        },
        stop_module<'uses'>, 'uses');
    yBoot::Startup();
    EXPECT_EQ(g_anchor_calls, 1);
    EXPECT_EQ(TestEvents(), (Events{"start uses"}));
    // Constructing this object calls the anchor too, which takes the count from 1 to 2.
    yBootIncludeModule include(anchor);
    EXPECT_EQ(g_anchor_calls, 2);
}

TEST_F(yBootTest, DependencyCycleIsReportedNotFollowed) {
    yTrace::Startup();
    Register(start_after<'cyc1', 'cyc2'>, stop_module<'cyc1'>, 'cyc1');
    Register(start_after<'cyc2', 'cyc1'>, stop_module<'cyc2'>, 'cyc2');
    // The shortest cycle: 'self' asks for itself while it is starting. The request is refused and
    // its own start goes on.
    Register(start_after<'self', 'self'>, stop_module<'self'>, 'self');
    yBoot::Startup();
    // 'cyc1' starts 'cyc2', whose wish for 'cyc1' (still starting) is refused.
    EXPECT_EQ(TestEvents(), (Events{"start cyc2", "start cyc1", "start self"}));
    yBoot::Shutdown();
    EXPECT_EQ(TestEvents(), (Events{"start cyc2", "start cyc1", "start self", "stop self", "stop cyc1", "stop cyc2"}));
    // Closes the log before it is read back.
    yTrace::Shutdown();
    std::string log = Log();
    EXPECT_NE(log.find("yBoot::Depends -- dependency cycle: 'cyc2' needs 'cyc1', which is still starting"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("dependency cycle: 'self' needs 'self'"), std::string::npos) << log;
}

TEST_F(yBootTest, DestroyedRegistrationStopsAndLeaves) {
    Register(start_module<'keep'>, stop_module<'keep'>, 'keep');
    yBoot* leaving = Register(start_module<'gone'>, stop_module<'gone'>, 'gone');
    Register(start_module<'thrd'>, stop_module<'thrd'>, 'thrd');
    yBoot::Startup();
    // As when the library that holds the registration is unloaded.
    modules_.erase(std::find_if(modules_.begin(), modules_.end(), [&](auto& m) { return m.get() == leaving; }));
    // Destroying the registration runs its stop function at once, ahead of Shutdown and out of the
    // usual reverse order.
    EXPECT_EQ(TestEvents().back(), "stop gone");
    yBoot::Shutdown();
    EXPECT_EQ(TestEvents(), (Events{"start keep", "start gone", "start thrd", "stop gone", "stop thrd", "stop keep"}));
    // A registration destroyed after Shutdown finds nothing to stop.
    modules_.clear();
    // Still three starts and three stops.
    EXPECT_EQ(TestEvents().size(), 6u);
}

TEST_F(yBootTest, RegistrationAfterShutdownStartsAFreshRegistry) {
    Register(start_module<'one_'>, stop_module<'one_'>, 'one_');
    yBoot::Startup();
    yBoot::Shutdown();
    // Not started at once: the new registry has not run Startup.
    Register(start_module<'one_'>, stop_module<'one_'>, 'one_');
    EXPECT_EQ(TestEvents(), (Events{"start one_", "stop one_"}));
    // The id is accepted a second time because Shutdown dropped the first registration, even
    // though that object is still alive in modules_.
    yBoot::Startup();
    EXPECT_EQ(TestEvents().back(), "start one_");
}

// The foundation module, a module that needs it, and a library opened after Startup whose module
// starts at load and stops first; the trace log closes with the foundation's last line.
TEST_F(yBootTest, FoundationModuleAndLibraryOpenedAfterStartup) {
    // Both rounds share one fixture, so the events are cleared at the top of the loop and the
    // registrations at its end.
    for (bool close_before_shutdown : {false, true}) {
        SCOPED_TRACE(close_before_shutdown ? "library closed before Shutdown" : "library open at Shutdown");
        TestEvents().clear();
        Register(start_after<'fora', 'korb'>, stop_module<'fora'>, 'fora');
        Register(yKorb::boot_Startup, yKorb::boot_Shutdown, 'korb');
        yBoot::Startup();
        ASSERT_NE(yStringID::Default(), nullptr);
        EXPECT_STREQ(yStringID::Default()->StringForID('xTag'), "_xml_tag");

        std::unique_ptr<yLibrary> library(yLibrary::Factory());
        // Loading the library creates its registration, and as Startup has run, 'late' starts
        // during Open. 'korb' adds no events because its functions are not the recording
        // templates.
        ASSERT_EQ(library->Open(CORVANE_TEST_PLUGIN_DIR "/boot_late_module.so"), 0);
        EXPECT_EQ(TestEvents(), (Events{"start fora", "start late"}));
        // In the other round the library has to stay open until after Shutdown, since the stop
        // function to be called lives in it.
        if (close_before_shutdown) {
            library.reset();
            EXPECT_EQ(TestEvents().back(), "stop late");
        }
        yBoot::Shutdown();
        EXPECT_EQ(TestEvents(), (Events{"start fora", "start late", "stop late", "stop fora"}));
        library.reset();
        // Closing the library after Shutdown must not stop the module a second time.
        EXPECT_EQ(CountEvent("stop late"), 1);

        std::string log = Log();
        // Searching from the end finds this round's lines even if the file still holds text from
        // the round before.
        size_t fora = log.rfind("stop fora");
        size_t closing = log.rfind("------\n\n");
        ASSERT_NE(fora, std::string::npos) << log;
        ASSERT_NE(closing, std::string::npos) << log;
        EXPECT_LT(fora, closing);
        EXPECT_EQ(closing + 8, log.size()) << "the closing line is the log's last";
        modules_.clear();
    }
}
