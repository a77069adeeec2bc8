#include "kaUpdateCheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "HttpResponder.h"
#include "SilentRPCInbox.h"
#include "TestFolder.h"
#include "UrvoTestEnv.h"
#include "kaPrefsRecord.h"
#include "kaSilentRPC.h"
#include "uPatois.h"
#include "uResources.h"
#include "yBase64.h"
#include "yRecord.h"
#include "yString.h"
#include "yTime.h"
#include "yTrace.h"
#include "yXMLRPC.h"

namespace {

yRecord Reply(std::initializer_list<const char*> params) {
    yRecord r;
    yXMLRPC rpc(r);
    for (const char* p : params)
        rpc.AppendStringParam(p);
    return r;
}

yRecord Notification(uint32_t what) {
    yRecord n;
    n.SetInt32('what', int32_t(what));
    return n;
}

// A private user data folder (the preferences file) and the web service endpoint.
class UpdateStage {
public:
    explicit UpdateStage(const std::string& url = "") {
        env_.Set("XDG_DATA_HOME", data_.Path());
        if (url.empty())
            env_.Unset("CORVANE_WEB_SERVICE");
        else
            env_.Set("CORVANE_WEB_SERVICE", url);
        kaUpdateCheck::LoadWebServiceFile(nullptr);
    }
    // The update page as the file holds it now (empty when there is none).
    yRecord UpdatePage() {
        yRecord prefs, page;
        if (uPrefs::LoadPrefs(kDomainUser, prefs, kaPrefsFileName) == 0) {
            kaPrefsRecord binder(&prefs);
            if (yRecord* p = binder.GetUpdatePage())
                page.Copy(*p, true, false);
        }
        return page;
    }

private:
    TestFolder data_;
    ScopedEnv env_;   // put back before the folder goes
};

// Runs a request through the framework's path: the reply handled like the 'whVC' message.
void Answer(kaRequestHolder& holder, RPCInbox& inbox) {
    ASSERT_TRUE(inbox.Wait(1));
    ReceivedMessage& m = inbox.probe.Received()[0];
    ASSERT_TRUE(m.new_values);
    kaUpdateCheck::OnVersionsReply(holder, *m.new_values, "corvane", kaUpdateCheck::ChangeInPrefsFile(kaPrefsFileName));
}

}  // namespace

TEST(kaUpdateCheckTest, ParseVersionReadsUpToThreeNumbers) {
    struct Case {
        const char* text;
        bool ok;
        long major, minor, patch;
    } cases[] = {
        {"2.6.4", true, 2, 6, 4},
        {"1.2.10", true, 1, 2, 10},
        {"2,0", true, 2, 0, 0},
        {"3", true, 3, 0, 0},
        {"1..5", true, 1, 5, 0},   // empty pieces are skipped
        {".7.1", true, 7, 1, 0},
        {"4.1.2.9", true, 4, 1, 2},
        {" 5.x.3", true, 5, 0, 3},
        {"beta", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {nullptr, false, 0, 0, 0},
        // Only the first 31 characters are read: the third number lies beyond them.
        {"1.2.000000000000000000000000000000000009", true, 1, 2, 0},
    };
    for (const Case& c : cases) {
        long major = -9, minor = -9, patch = -9;
        EXPECT_EQ(kaUpdateCheck::ParseVersion(c.text, &major, &minor, &patch), c.ok) << (c.text ? c.text : "null");
        EXPECT_EQ(major, c.major) << (c.text ? c.text : "null");
        EXPECT_EQ(minor, c.minor) << (c.text ? c.text : "null");
        EXPECT_EQ(patch, c.patch) << (c.text ? c.text : "null");
    }
}

TEST(kaUpdateCheckTest, ParseVersionIsSafeFromManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            std::string text = std::to_string(t) + "." + std::to_string(t + 1) + "," + std::to_string(t + 2);
            for (int i = 0; i < 20000; ++i) {
                long a, b, c;
                kaUpdateCheck::ParseVersion(text.c_str(), &a, &b, &c);
                wrong += a != t || b != t + 1 || c != t + 2;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong, 0);
}

TEST(kaUpdateCheckTest, VersionsCompareAsNumbers) {
    struct Case {
        const char* a;
        const char* b;
        long result;
    } cases[] = {
        {"1.2.10", "1.2.9", 1}, {"1.2.9", "1.2.10", -1}, {"2,0", "2.0.0", 0},   {"2.6.4", "2.6.4", 0},
        {"3", "2.9.9", 1},      {"2.10", "2.9.99", 1},   {"beta", "0.0.0", 0}, {"0.0.1", "beta", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kaUpdateCheck::CompareVersions(c.a, c.b), c.result) << c.a << " vs " << c.b;
}

TEST(kaUpdateCheckTest, FindVersionTakesTheParameterAfterTheName) {
    struct Case {
        const char* name;
        yRecord reply;
        long result;
        const char* version;
    } cases[] = {
        {"pairs", Reply({"other", "9.0", "corvane", "2.7.0"}), 0, "2.7.0"},
        {"first match", Reply({"corvane", "2.7.0", "corvane", "3.0"}), 0, "2.7.0"},
        {"name is the last parameter", Reply({"other", "9.0", "corvane"}), -1, ""},
        {"name missing", Reply({"other", "9.0"}), -1, ""},
        {"byte-exact name", Reply({"Corvane", "9.0"}), -1, ""},
        {"no parameters", Reply({}), -1, ""},
    };
    for (const Case& c : cases) {
        yString out = "old";
        EXPECT_EQ(kaUpdateCheck::FindVersion(c.reply, "corvane", out), c.result) << c.name;
        EXPECT_STREQ(out.CString(), c.version) << c.name;
    }
    // A parameter that is not a string ends the walk.
    yRecord mixed;
    yXMLRPC rpc(mixed);
    rpc.AppendStringParam("other");
    rpc.AppendBoolParam(true);
    rpc.AppendStringParam("corvane");
    rpc.AppendStringParam("2.7.0");
    yString out;
    EXPECT_EQ(kaUpdateCheck::FindVersion(mixed, "corvane", out), -1);
    yRecord fault;
    yXMLRPC(fault).SetFault("transport fault", -1);
    EXPECT_EQ(kaUpdateCheck::FindVersion(fault, "corvane", out), -1);
}

TEST(kaUpdateCheckTest, ANewerVersionIsSeenOnlyWhenChecksAreOnAndItIsNewer) {
    struct Case {
        const char* name;
        bool page;
        int automatic;   // -1: absent
        const char* seen;
        bool newer;
    } cases[] = {
        {"no page", false, -1, nullptr, false},
        {"nothing seen", true, -1, nullptr, false},
        {"newer, default on", true, -1, "2.6.10", true},
        {"newer, on", true, 1, "2.7", true},
        {"newer but checks off", true, 0, "9.0.0", false},
        {"same", true, 1, "2,6,4", false},
        {"older", true, 1, "2.6.3", false},
    };
    for (const Case& c : cases) {
        yRecord page("update");
        if (c.automatic >= 0)
            page.SetBool(kaPrefUpdateAutomatic, c.automatic == 1);
        if (c.seen)
            page.SetCString(kaPrefUpdateSeenVersion, c.seen);
        EXPECT_EQ(kaUpdateCheck::IsNewerVersionSeen(c.page ? &page : nullptr, "2.6.4"), c.newer) << c.name;
    }
}

TEST(kaUpdateCheckTest, LastCheckTextNamesTodayYesterdayOrTheDate) {
    uPatois::Startup();
    uPatois::Default()->Initialize("Corvane", CORVANE_RSRC_DIR "/patois");
    ASSERT_EQ(uPatois::Default()->LoadLanguage("en"), 0);
    yString out, time, date;
    EXPECT_STREQ(kaUpdateCheck::LastCheckText(nullptr, out), "Never");
    yRecord page("update");
    EXPECT_STREQ(kaUpdateCheck::LastCheckText(&page, out), "Never");
    const int64_t now = yTime::SecondsSince1970();
    page.SetInt64(kaPrefUpdateLastSeconds, now);
    yTime::AsTimeString(time, now);
    EXPECT_EQ(std::string(kaUpdateCheck::LastCheckText(&page, out)), std::string("Today at ") + time.CString());
    // Noon of yesterday is yesterday whatever the hour now.
    int64_t yesterday = now - 86400;
    for (int64_t s = now - 86400 - 13 * 3600; s < now; s += 3600)
        if (yTime::IsYesterday(s)) {
            yesterday = s;
            break;
        }
    ASSERT_TRUE(yTime::IsYesterday(yesterday));
    page.SetInt64(kaPrefUpdateLastSeconds, yesterday);
    yTime::AsTimeString(time, yesterday);
    EXPECT_EQ(std::string(kaUpdateCheck::LastCheckText(&page, out)), std::string("Yesterday at ") + time.CString());
    page.SetInt64(kaPrefUpdateLastSeconds, now - 30 * 86400);
    yTime::AsDateString(date, now - 30 * 86400);
    EXPECT_STREQ(kaUpdateCheck::LastCheckText(&page, out), date.CString());
    uPatois::Shutdown();
}

TEST(kaUpdateCheckTest, EndpointsComeFromTheEnvironmentElseTheWebServiceFile) {
    ScopedEnv env;
    env.Unset("CORVANE_WEB_SERVICE");
    // As shipped: no endpoints at all.
    EXPECT_EQ(kaUpdateCheck::LoadWebServiceFile(CORVANE_RSRC_DIR "/web_service.xml"), 0);
    EXPECT_EQ(kaUpdateCheck::VersionsURL(), "");
    EXPECT_EQ(kaUpdateCheck::LogURL(), "");
    TestFolder folder;
    const std::string path = folder.File("web_service.xml");
    {
        FILE* f = fopen(path.c_str(), "w");
        fputs("<web_service><versions url=\"http://127.0.0.1:9/v\"/>"
              "<log url=\"http://127.0.0.1:9/l\"/></web_service>\n",
              f);
        fclose(f);
    }
    EXPECT_EQ(kaUpdateCheck::LoadWebServiceFile(path.c_str()), 0);
    EXPECT_EQ(kaUpdateCheck::VersionsURL(), "http://127.0.0.1:9/v");
    EXPECT_EQ(kaUpdateCheck::LogURL(), "http://127.0.0.1:9/l");
    env.Set("CORVANE_WEB_SERVICE", "http://127.0.0.1:10/rpc");
    EXPECT_EQ(kaUpdateCheck::VersionsURL(), "http://127.0.0.1:10/rpc");
    EXPECT_EQ(kaUpdateCheck::LogURL(), "http://127.0.0.1:10/rpc");
    env.Unset("CORVANE_WEB_SERVICE");
    // A damaged file leaves no endpoint behind.
    {
        FILE* f = fopen(path.c_str(), "w");
        fputs("<web_service><versions url=", f);
        fclose(f);
    }
    EXPECT_EQ(kaUpdateCheck::LoadWebServiceFile(path.c_str()), -1);
    EXPECT_EQ(kaUpdateCheck::VersionsURL(), "");
    // Through the resources, as the start-up reads it.
    uResources resources;
    resources.SetBasePaths(yString(CORVANE_RSRC_DIR), yString(""));
    EXPECT_EQ(kaUpdateCheck::LoadWebService(resources), 0);
    EXPECT_EQ(kaUpdateCheck::VersionsURL(), "");
}

TEST(kaUpdateCheckTest, ANewestVersionIsStoredWithTheTimeOfTheCheck) {
    const char* params[] = {"other", "9.9.9", "corvane", "2.7.0"};
    HttpResponder server(HttpResponder::kReply, VersionsBody(params, 4));
    UpdateStage stage(server.URL());
    RPCInbox inbox;
    kaRequestHolder holder;
    const int64_t before = yTime::SecondsSince1970();
    kaUpdateCheck::GetVersions(holder, "corvane", "2.6.4", inbox.ID(), Notification(kaUpdateCheck::kVersionsReply));
    ASSERT_NE(holder.call, nullptr);
    Answer(holder, inbox);
    EXPECT_EQ(inbox.probe.Received()[0].what, kaUpdateCheck::kVersionsReply);
    EXPECT_EQ(holder.call, nullptr);
    EXPECT_TRUE(holder.completed);
    EXPECT_EQ(holder.fault, 0);
    yRecord page = stage.UpdatePage();
    EXPECT_STREQ(page.AsCString(kaPrefUpdateSeenVersion, ""), "2.7.0");
    EXPECT_GE(page.AsInt64(kaPrefUpdateLastSeconds, 0), before);
    EXPECT_LE(page.AsInt64(kaPrefUpdateLastSeconds, 0), yTime::SecondsSince1970());
    EXPECT_TRUE(kaUpdateCheck::IsNewerVersionSeen(&page, "2.6.4"));
    // The request: one "GetVersions" with the short name and the version.
    ASSERT_EQ(server.Requests().size(), 1u);
    std::string body = HttpBody(server.Requests()[0]);
    EXPECT_NE(body.find("<methodName>GetVersions</methodName>"), std::string::npos);
    EXPECT_LT(body.find("<string>corvane</string>"), body.find("<string>2.6.4</string>"));
}

TEST(kaUpdateCheckTest, FaultsAndAnswersWithoutTheNameStoreNothing) {
    const char* other[] = {"other", "9.9.9"};
    struct Case {
        const char* name;
        HttpResponder::Mode mode;
        std::string body;
        long fault;   // 1: any negative
    } cases[] = {
        {"server fault", HttpResponder::kReply, kFaultBody, 4},
        {"malformed", HttpResponder::kReply, "<methodResponse><params><param>", -11309},
        {"refused", HttpResponder::kClose, "", 1},
        {"another application only", HttpResponder::kReply, VersionsBody(other, 2), 0},
    };
    for (const Case& c : cases) {
        HttpResponder server(c.mode, c.body);
        UpdateStage stage(server.URL());
        RPCInbox inbox;
        kaRequestHolder holder;
        kaUpdateCheck::GetVersions(holder, "corvane", "2.6.4", inbox.ID(), Notification(kaUpdateCheck::kVersionsReply));
        Answer(holder, inbox);
        EXPECT_TRUE(holder.completed) << c.name;
        if (c.fault == 1) {
            EXPECT_LT(holder.fault, 0) << c.name;
        } else {
            EXPECT_EQ(holder.fault, c.fault) << c.name;
        }
        EXPECT_EQ(holder.call, nullptr) << c.name;
        yRecord page = stage.UpdatePage();
        EXPECT_FALSE(page.ExistsID(kaPrefUpdateSeenVersion)) << c.name;
        EXPECT_FALSE(page.ExistsID(kaPrefUpdateLastSeconds)) << c.name;
    }
}

TEST(kaUpdateCheckTest, WithoutAnEndpointNothingLeavesTheMachine) {
    UpdateStage stage;
    kaUpdateCheck::LoadWebServiceFile(CORVANE_RSRC_DIR "/web_service.xml");
    RPCInbox inbox;
    kaRequestHolder versions, log;
    kaUpdateCheck::GetVersions(versions, "corvane", "2.6.4", inbox.ID(), Notification(kaUpdateCheck::kVersionsReply));
    kaUpdateCheck::SendLog(log, "corvane", "2.6.4", inbox.ID(), Notification(kaUpdateCheck::kLogUploadReply));
    ASSERT_TRUE(inbox.Wait(2));
    for (ReceivedMessage& m : inbox.probe.Received()) {
        ASSERT_TRUE(m.new_values);
        kaRequestHolder& holder = m.what == kaUpdateCheck::kVersionsReply ? versions : log;
        if (m.what == kaUpdateCheck::kVersionsReply)
            kaUpdateCheck::OnVersionsReply(holder, *m.new_values, "corvane",
                                           kaUpdateCheck::ChangeInPrefsFile(kaPrefsFileName));
        else
            kaUpdateCheck::OnLogUploadReply(holder, *m.new_values);
        EXPECT_EQ(holder.fault, -1);
        EXPECT_TRUE(holder.completed);
        EXPECT_EQ(holder.call, nullptr);
    }
    EXPECT_TRUE(stage.UpdatePage().IsEmpty() || !stage.UpdatePage().ExistsID(kaPrefUpdateSeenVersion));
}

TEST(kaUpdateCheckTest, ASecondRequestWhileOneRunsIsIgnoredAndQuitAbortsIt) {
    HttpResponder server(HttpResponder::kEndless);
    server.Hold();   // the call is stopped while it waits for the answer
    UpdateStage stage(server.URL());
    RPCInbox inbox;
    auto* holder = new kaRequestHolder;
    kaUpdateCheck::GetVersions(*holder, "corvane", "2.6.4", inbox.ID(), Notification(kaUpdateCheck::kVersionsReply));
    kaSilentRPC* running = holder->call;
    ASSERT_NE(running, nullptr);
    kaUpdateCheck::GetVersions(*holder, "corvane", "2.6.4", inbox.ID(), Notification(kaUpdateCheck::kVersionsReply));
    EXPECT_EQ(holder->call, running);
    for (int i = 0; i < 500 && server.Requests().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.Requests().size(), 1u);
    delete holder;   // the application ends with the call under way
    server.Release();
    EXPECT_EQ(server.Connections(), 1);
    // Aborted: the call answers a stopped call's own fault, -1, not the status of the transfer it
    // cut. The server then trickles its reply until the client goes, so a call left running would
    // answer its 30 s time-out (-11315).
    ASSERT_TRUE(inbox.Wait(1, 1000)) << "the aborted call posted no answer";
    ReceivedMessage& m = inbox.probe.Received()[0];
    ASSERT_TRUE(m.new_values);
    yString text;
    long code = 0;
    ASSERT_TRUE(yXMLRPC(*m.new_values).FaultInfo(text, code));
    EXPECT_EQ(code, -1) << "not the answer of an aborted call";
    EXPECT_STREQ(text.CString(), "transport fault");
}

TEST(kaUpdateCheckTest, BlankSecretsBlanksPasswordAndAuthorisationValues) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"output 'mpas' = 'hunter2'", "output 'mpas' = '********'"},
        {"mpaS=c2VhbGVkIHNlY3JldA== next", "mpaS=******** next"},
        {"<output_password>hunter2</output_password>", "<output_password>********</output_password>"},
        {"<output_password_sealed>c2VhbGVk\nbW9yZQ==</output_password_sealed>",
         "<output_password_sealed>********</output_password_sealed>"},
        {"output_password=\"two words\" rest", "output_password=\"********\" rest"},
        {"Authorization: Basic dXNlcjpodW50ZXIy\r\nHost: x", "Authorization: ********\r\nHost: x"},
        {"Proxy-Authorization: Bearer abc", "Proxy-Authorization: ********"},
        {"{\"password\": \"hunter2\", \"user\": \"me\"}", "{\"password\": \"********\", \"user\": \"me\"}"},
        {"GET /x?user=me&password=hunter2&take=1", "GET /x?user=me&password=********&take=1"},
        {"PASSWD:hunter2", "PASSWD:********"},
        {"authorisation = hunter2;", "authorisation = ********;"},
        {"a=1 mpas=x mpas=y", "a=1 mpas=******** mpas=********"},
        // Words that merely mention a password, and look-alike names, stay.
        {"no password set", "no password set"},
        {"mpasx is another key", "mpasx is another key"},
        {"the user's password", "the user's password"},
        {"compass=north", "compass=north"},
        {"password=", "password="},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        kaUpdateCheck::BlankSecrets(text);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

TEST(kaUpdateCheckTest, LogForUploadKeepsTheLastWholeLinesWithinTheLimit) {
    std::string log;
    for (int i = 0; i < 100; ++i)
        log += "line " + std::to_string(i) + " " + std::string(40, 'x') + "\n";
    EXPECT_EQ(kaUpdateCheck::LogForUpload(log.data(), log.size(), log.size()), log);
    std::string tail = kaUpdateCheck::LogForUpload(log.data(), log.size(), 1000);
    EXPECT_LE(tail.size(), 1000u);
    EXPECT_GT(tail.size(), 1000u - 60);
    EXPECT_EQ(tail.compare(0, 5, "line "), 0);
    EXPECT_EQ(tail.back(), '\n');
    EXPECT_EQ(log.compare(log.size() - tail.size(), tail.size(), tail), 0);
    EXPECT_EQ(kaUpdateCheck::LogForUpload(nullptr, 0), "");
}

// The upload of a 20 MiB trace log: its last 4 MiB, the planted password blanked.
TEST(kaUpdateCheckTest, ALogUploadSendsTheLastFourMiBWithPasswordsBlanked) {
    TestFolder logs;
    yTrace::SetLogFolder(logs.Path().c_str());
    yTrace::Startup();
    const std::string filler(4000, 'f');
    int lines = 0;
    for (size_t written = 0; written < (20u << 20); written += filler.size() + 16, ++lines)
        yTrace::Default()->TraceNote("%06d %s\n", lines, filler.c_str());
    yTrace::Default()->TraceNote("output 'mpas' = 'hunter2-planted'\n");
    yTrace::Default()->TraceNote("Authorization: Basic aHVudGVyMi1wbGFudGVk\n");
    yTrace::Default()->TraceNote("last line\n");

    HttpResponder server(HttpResponder::kReply, VersionsBody(nullptr, 0));
    UpdateStage stage(server.URL());
    RPCInbox inbox;
    kaRequestHolder holder;
    kaUpdateCheck::SendLog(holder, "corvane", "2.6.4", inbox.ID(), Notification(kaUpdateCheck::kLogUploadReply));
    ASSERT_TRUE(inbox.Wait(1, 30000));
    kaUpdateCheck::OnLogUploadReply(holder, *inbox.probe.Received()[0].new_values);
    EXPECT_EQ(holder.fault, 0);
    EXPECT_TRUE(holder.completed);
    yTrace::Shutdown();
    yTrace::SetLogFolder(nullptr);

    ASSERT_EQ(server.Requests().size(), 1u);
    std::string body = HttpBody(server.Requests()[0]);
    EXPECT_NE(body.find("<methodName>SendLog</methodName>"), std::string::npos);
    size_t open = body.rfind("<string>"), close = body.rfind("</string>");
    ASSERT_NE(open, std::string::npos);
    ASSERT_LT(open, close);
    std::string base64 = body.substr(open + 8, close - open - 8);
    std::string sent(size_t(Base64decode_len(base64.c_str())), '\0');
    sent.resize(size_t(Base64decode(sent.data(), base64.c_str())));
    EXPECT_LE(sent.size(), kaUpdateCheck::kMaxLogBytes);
    EXPECT_GT(sent.size(), kaUpdateCheck::kMaxLogBytes - 8192);
    EXPECT_EQ(sent.find("hunter2"), std::string::npos);
    EXPECT_EQ(sent.find("aHVudGVyMi1wbGFudGVk"), std::string::npos);
    EXPECT_NE(sent.find("'mpas' = '********'"), std::string::npos);
    EXPECT_NE(sent.find("Authorization: ********"), std::string::npos);
    EXPECT_NE(sent.find("last line\n"), std::string::npos);
    // It begins with a whole line of the log.
    EXPECT_TRUE(isdigit(static_cast<unsigned char>(sent[0])) || sent[0] == ' ') << sent.substr(0, 40);
}
