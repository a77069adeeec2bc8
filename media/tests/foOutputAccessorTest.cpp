/*
 * Checks an accessor that reads and writes output settings as keyed variables of a record it
 * points to, and that falls back to defaults when it has no record or the key is absent. A table
 * drives the getter and setter pairs; further tests cover finding or creating an output under a
 * destination, taking host and port from the URL, and copying. The last group follows a password
 * through storage: ProtectPasswords replaces the clear text with a sealed one before XML is
 * written, and RestorePasswords reverses that after reading. Both depend on a key file in the user
 * data folder, which the fixture redirects to a temporary place.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "TestFolder.h"
#include "foFiles.h"
#include "foOutputAccessor.h"
#include "yBuffer.h"
#include "yRecord.h"
#include "yString.h"
#include "yXML.h"

namespace {

using Value = std::variant<int32_t, bool, const char*>;

// One table row for one setting. Holding the values in a variant and the calls in std::function
// lets a single loop test integer, flag and text settings alike. The two fallbacks are separate
// because they can differ: the output type reads 0 from an empty record but 1 without a record.
struct Key {
    const char* getter;
    uint32_t id;
    Value missing;    // record without the key
    Value none;       // accessor without a record
    Value sample;     // a value the setter stores
    std::function<Value(const foOutputAccessor&)> get;
    std::function<void(foOutputAccessor&, Value)> set;
};

// A null text prints without quotes, so a failure message tells it apart from a text that spells
// null.
std::string show(const Value& v) {
    if (auto* i = std::get_if<int32_t>(&v)) return std::to_string(*i);
    if (auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
    const char* s = std::get<const char*>(v);
    return s ? std::string("\"") + s + "\"" : "null";
}

// Texts are compared by content, because the variant's own comparison would compare the pointers.
// The index check comes first, so an integer 0 never equals false, and a null text equals only
// another null.
bool same(const Value& a, const Value& b) {
    if (a.index() != b.index()) return false;
    if (a.index() != 2) return a == b;
    const char* x = std::get<2>(a);
    const char* y = std::get<2>(b);
    return (!x && !y) || (x && y && std::string(x) == y);
}

// The casts to int32_t settle which variant alternative is used, also for getters and constants of
// other integer or enumeration types. The getter's name is turned into text for the failure
// messages.
#define INT_KEY(G, S, id, missing, none, sample)                                                          \
    Key { #G, id, int32_t(missing), int32_t(none), int32_t(sample),                                       \
          [](const foOutputAccessor& a) { return Value(int32_t(a.G())); },                                \
          [](foOutputAccessor& a, Value v) { a.S(std::get<int32_t>(v)); } }
// The getter's result goes in without a cast, so a row fits here only if its getter returns a
// bool; another type would land in a different alternative and fail the comparison.
#define BOOL_KEY(G, S, id, missing, none, sample)                                                         \
    Key { #G, id, bool(missing), bool(none), bool(sample), [](const foOutputAccessor& a) { return Value(a.G()); }, \
          [](foOutputAccessor& a, Value v) { a.S(std::get<bool>(v)); } }
// Text settings have no default, so both fallbacks are null. The sample joins two literals, as in
// "sample URL", which makes it different for each row and keeps the pointer valid for the whole
// run.
#define TEXT_KEY(G, S, id)                                                                                \
    Key { #G, id, (const char*)nullptr, (const char*)nullptr, "sample " #G,                                \
          [](const foOutputAccessor& a) { return Value(a.G()); },                                         \
          [](foOutputAccessor& a, Value v) { a.S(std::get<const char*>(v)); } }

// The table is built on the first call and shared by reference afterwards. Each sample differs
// from the value read when the key is missing, so a setter that stores nothing is noticed; a new
// row should keep to that. Three rows have different fallbacks for a missing key and a missing
// record: OutputType, StreamingTransport and GetAutoRemovePushConnection.
const std::vector<Key>& Keys() {
    static const std::vector<Key> keys = {
        INT_KEY(OutputType, SetOutputType, 'mOyp', 0, 1, 2),
        BOOL_KEY(OutputEnabled, SetOutputEnabled, 'mOen', false, false, true),
        TEXT_KEY(PresetName, SetPresetName, 'mPRS'),
        TEXT_KEY(URL, SetURL, 'mURL'),
        INT_KEY(StreamingTransport, SetStreamingTransport, 'mtra', 0, 2, 5),
        INT_KEY(StreamingAction, SetStreamingAction, 'mSSa', 0, 0, 4),
        BOOL_KEY(AutoIncrementFileName, SetAutoIncrementFileName, 'mAiF', false, false, true),
        TEXT_KEY(Username, SetUsername, 'musr'),
        TEXT_KEY(Password, SetPassword, 'mpas'),
        TEXT_KEY(LocationOnServer, SetLocationOnServer, 'mloc'),
        INT_KEY(MilliTimeout, SetMilliTimeout, 'mtmO', 0, 0, 3000),
        INT_KEY(VideoDataPort, SetVideoDataPort, 'mVdP', 5434, 5434, 6000),
        INT_KEY(AudioDataPort, SetAudioDataPort, 'mAdP', 5432, 5432, 6002),
        TEXT_KEY(MulticastVideoAddress, SetMulticastVideoAddress, 'mVMA'),
        TEXT_KEY(MulticastAudioAddress, SetMulticastAudioAddress, 'mAMA'),
        INT_KEY(MulticastTTL, SetMulticastTTL, 'mAMT', 15, 15, 3),
        INT_KEY(GetAsfoutPullPort, SetAsfoutPullPort, 'mWMp', 0, 0, 8080),
        INT_KEY(GetMaxWMPullConnections, SetMaxWMPullConnections, 'mWpC', 0, 0, 5),
        BOOL_KEY(GetAutoRemovePushConnection, SetAutoRemovePushConnection, 'mWaR', true, false, false),
        BOOL_KEY(IndexASFFile, SetIndexASFFile, 'mWIf', true, true, false),
    };
    return keys;
}

}  // namespace

TEST(foOutputAccessorTest, GetterTableOverNoRecordMissingKeyAndPresentKey) {
    for (const Key& key : Keys()) {
        SCOPED_TRACE(key.getter);
        foOutputAccessor none;
        EXPECT_TRUE(same(key.get(none), key.none)) << show(key.get(none)) << " without a record";
        key.set(none, key.sample);  // nothing to change, nothing to crash
        EXPECT_EQ(none.Record(), nullptr);

        yRecord record;
        // The accessor works on this very record and not on a copy, which is why the checks below
        // can look for the key in the record itself.
        foOutputAccessor accessor(&record);
        EXPECT_TRUE(same(key.get(accessor), key.missing)) << show(key.get(accessor)) << " with the key missing";

        key.set(accessor, key.sample);
        // Checking the raw key catches a getter and setter that agree with each other but use the
        // wrong identifier.
        EXPECT_TRUE(record.ExistsID(key.id));
        EXPECT_TRUE(same(key.get(accessor), key.sample)) << show(key.get(accessor)) << " with the key present";
    }
}

TEST(foOutputAccessorTest, AnnotationsOverNoRecordMissingKeyAndPresentKey) {
    using Get = const char* (foOutputAnnotations::*)() const;
    using Set = void (foOutputAnnotations::*)(const char*);
    // Pointers to member functions let one loop run the four annotation texts through the same
    // three states as the settings above.
    const struct {
        Get get;
        Set set;
        uint32_t id;
    } keys[] = {{&foOutputAnnotations::Title, &foOutputAnnotations::SetTitle, 'mMTi'},
                {&foOutputAnnotations::Author, &foOutputAnnotations::SetAuthor, 'mMAu'},
                {&foOutputAnnotations::Info, &foOutputAnnotations::SetInfo, 'mMIn'},
                {&foOutputAnnotations::Copyright, &foOutputAnnotations::SetCopyright, 'mMCo'}};
    for (const auto& key : keys) {
        foOutputAnnotations none;
        EXPECT_EQ((none.*key.get)(), nullptr);
        (none.*key.set)("x");
        yRecord record;
        foOutputAnnotations annotations(&record);
        EXPECT_EQ((annotations.*key.get)(), nullptr);
        (annotations.*key.set)("Live at five");
        EXPECT_STREQ(record.AsCString(key.id), "Live at five");
        EXPECT_STREQ((annotations.*key.get)(), "Live at five");
    }
}

// The default of 5 pull connections is available only through this static call; the getter for a
// record without the key gives 0. The data ports and the multicast lifetime, in contrast, are the
// same values that their getters fall back to.
TEST(foOutputAccessorTest, StaticDefaults) {
    EXPECT_EQ(foOutputAccessor::GetDefaultRTSPPort(), 554);
    EXPECT_EQ(foOutputAccessor::GetDefaultMaxWMPullConnections(), 5);
    EXPECT_EQ(foOutputAccessor::DefaultAudioDataPort(), 5432);
    EXPECT_EQ(foOutputAccessor::DefaultVideoDataPort(), 5434);
    EXPECT_EQ(foOutputAccessor::DefaultMulticastTTL(), 15);
}

// Setting the flag also names the record "output", even when the flag is false. An output freshly
// made by FindOutputForType has no tag until this setter has run.
TEST(foOutputAccessorTest, SetOutputEnabledTagsTheRecord) {
    yRecord record;
    foOutputAccessor accessor(&record);
    accessor.SetOutputEnabled(false);
    EXPECT_STREQ(record.XMLTag(), "output");
    EXPECT_FALSE(accessor.OutputEnabled());
}

// The port falls back to 554 when the URL gives none, when it gives 21, and when no host can be
// found. A port implied by another scheme is kept, so the http address yields 80.
TEST(foOutputAccessorTest, HostAndRTSPPortFromTheURL) {
    const struct {
        const char* url;  // null: no URL
        bool host_ok;
        const char* host;
        long port;
    } cases[] = {
        {nullptr, false, "", 554},
        {"server.example.org:8080/live/stream", true, "server.example.org", 8080},  // "ftp://" retry
        {"rtsp://server.example.org/live", true, "server.example.org", 554},          // no port
        {"rtsp://server.example.org:21/live", true, "server.example.org", 554},       // 21 reads as none
        {"rtsp://server.example.org:7070/live", true, "server.example.org", 7070},
        {"server.example.org", true, "server.example.org", 554},                      // ftp default 21
        {"http://media.example.org/up", true, "media.example.org", 80},
        {"rtsp://bad host/live", false, "", 554},
        {"", false, "", 554},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url ? c.url : "(no url)");
        yRecord record;
        foOutputAccessor accessor(&record);
        if (c.url) accessor.SetURL(c.url);
        // The preset text shows that a failed lookup does not touch the caller's string.
        yString host("unchanged");
        EXPECT_EQ(accessor.GetHostname(host), c.host_ok);
        EXPECT_STREQ(host.CString(), c.host_ok ? c.host : "unchanged");
        EXPECT_EQ(accessor.GetRTSPPort(), c.port);
    }
    foOutputAccessor none;
    yString host;
    EXPECT_FALSE(none.GetHostname(host));
    EXPECT_EQ(none.GetRTSPPort(), 554);
}

// Both conditions must hold: output type 2 and transport 1 or 2. An accessor without a record
// reads transport 2, which would qualify, but its type reads 1, and that decides the result.
TEST(foOutputAccessorTest, RTSPAnnounceTransportNeedsStreamingAndTransportOneOrTwo) {
    const struct {
        int32_t type;
        int32_t transport;
        bool announce;
    } cases[] = {{2, 1, true}, {2, 2, true}, {2, 3, false}, {2, 5, false}, {1, 1, false}, {0, 2, false}};
    for (const auto& c : cases) {
        yRecord record;
        foOutputAccessor accessor(&record);
        accessor.SetOutputType(c.type);
        accessor.SetStreamingTransport(c.transport);
        EXPECT_EQ(accessor.IsRTSPAnnounceTransport(), c.announce) << c.type << "/" << c.transport;
    }
    // Without a record: type 1, so never.
    EXPECT_FALSE(foOutputAccessor().IsRTSPAnnounceTransport());
}

// The last argument says whether a missing output may be created. Without it a miss returns -1,
// leaves the accessor without a record and adds no child. With it the new child already carries
// the requested type, which is how the next search finds it.
TEST(foOutputAccessorTest, FindOutputForTypeCreatesExactlyOneChild) {
    yRecord destination;
    foOutputAccessor accessor;
    EXPECT_EQ(foOutputAccessor::FindOutputForType(destination, accessor, fo_output_streaming, false), -1);
    EXPECT_EQ(accessor.Record(), nullptr);
    EXPECT_EQ(destination.ChildCount(), 0u);

    ASSERT_EQ(foOutputAccessor::FindOutputForType(destination, accessor, fo_output_streaming, true), 0);
    ASSERT_EQ(destination.ChildCount(), 1u);
    EXPECT_EQ(accessor.Record(), destination.Child(0));
    EXPECT_EQ(accessor.OutputType(), fo_output_streaming);
    EXPECT_EQ(destination.Child(0)->XMLTag(), nullptr);

    // Found again, not made again.
    foOutputAccessor again;
    ASSERT_EQ(foOutputAccessor::FindOutputForType(destination, again, fo_output_streaming, true), 0);
    EXPECT_EQ(destination.ChildCount(), 1u);
    EXPECT_EQ(again.Record(), accessor.Record());

    accessor.SetOutputEnabled(true);
    EXPECT_STREQ(destination.Child(0)->XMLTag(), "output");

    // The first of two of one kind.
    ASSERT_EQ(foOutputAccessor::FindOutputForType(destination, accessor, fo_output_archive, true), 0);
    // The destination now holds streaming at 0, the archive just created at 1 and this one at 2.
    // The search must stop at index 1.
    auto* second = new yRecord();
    second->SetInt32('mOyp', fo_output_archive);
    destination.AddChild(second);
    ASSERT_EQ(foOutputAccessor::FindOutputForType(destination, again, fo_output_archive, false), 0);
    EXPECT_EQ(again.Record(), destination.Child(1));
}

TEST(foOutputAccessorTest, AssignmentCopiesIntoTheAccessorsRecord) {
    yRecord source;
    foOutputAccessor from(&source);
    from.SetURL("/movies/show.wmv");
    from.SetOutputType(fo_output_archive);

    yRecord target;
    target.SetInt32('mtmO', 99);  // replaced, not merged
    foOutputAccessor to(&target);
    // Assignment copies the contents and does not redirect the pointer: the accessor stays tied to
    // its target record, whose earlier keys disappear.
    to = from;
    EXPECT_STREQ(to.URL(), "/movies/show.wmv");
    EXPECT_FALSE(target.ExistsID('mtmO'));

    foOutputAccessor none;
    none = from;  // nothing to copy into
    EXPECT_EQ(none.Record(), nullptr);
    // Source and destination are the same record here, and a copy that emptied its target first
    // would lose the URL.
    to = target;  // the same record: nothing happens
    EXPECT_STREQ(to.URL(), "/movies/show.wmv");
}

// Text keys keep their values as written through a write and a read with the accessor's keys.
TEST(foOutputAccessorTest, TextKeysReadBackAsWrittenAfterAReload) {
    foOutputAccessor::RegisterVariableNames();
    yRecord destination("destination");
    foOutputAccessor output;
    ASSERT_EQ(foOutputAccessor::FindOutputForType(destination, output, fo_output_streaming, true), 0);
    // These texts look like other types: a number, a number with leading zeros, a decimal, a
    // signed number and, in the title, a colour. A reader that guesses types could turn "007" into
    // 7 and lose the zeros.
    output.SetUsername("12345");
    output.SetPresetName("007");
    output.SetLocationOnServer("1.50");
    output.SetMulticastVideoAddress("+1");
    foOutputAnnotations(output.Record()).SetTitle("#FFAA00");
    output.SetVideoDataPort(6000);
    yBuffer xml;
    ASSERT_EQ(yXML::RecordToBuffer(&xml, destination, yXML::kAttributes, false, false), 0);

    yRecord read;
    // The set of text keys tells the reader which values to leave as text. Keys outside it are
    // still typed by their look, so the video port comes back as a 32-bit integer.
    ASSERT_EQ(yXML::BufferToRecord(&read, xml, yXML::kAttributes, &foOutputAccessor::TextKeys()), 0);
    foOutputAccessor back;
    ASSERT_EQ(foOutputAccessor::FindOutputForType(read, back, fo_output_streaming, false), 0);
    EXPECT_STREQ(back.Username(), "12345");
    EXPECT_EQ(back.Record()->VariableTypeByID(foOutputAccessor::kUsername), yVarText);
    EXPECT_STREQ(back.PresetName(), "007");
    EXPECT_STREQ(back.LocationOnServer(), "1.50");
    EXPECT_STREQ(back.MulticastVideoAddress(), "+1");
    EXPECT_STREQ(foOutputAnnotations(back.Record()).Title(), "#FFAA00");
    EXPECT_EQ(back.VideoDataPort(), 6000);  // other keys are still typed
    EXPECT_EQ(back.Record()->VariableTypeByID(foOutputAccessor::kVideoDataPort), yVarInt32);
}

// The user data folder of these tests is their own.
class foOutputAccessorPasswordTest : public ::testing::Test {
protected:
    // The old value is copied into a string before the variable is changed, because the pointer
    // from getenv may not survive setenv. Redirecting the folder gives each test its own key file
    // and keeps the real one out of reach.
    void SetUp() override {
        const char* old = std::getenv("XDG_DATA_HOME");
        had_old_ = old != nullptr;
        if (old) old_ = old;
        setenv("XDG_DATA_HOME", folder_.Path().c_str(), 1);
    }
    // A variable that was not set before is removed and not set to an empty text, since the two
    // are different states; had_old_ remembers which applied.
    void TearDown() override {
        if (had_old_) setenv("XDG_DATA_HOME", old_.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
    }
    // A destination with two outputs, one with a password.
    static void MakeDestination(yRecord& destination) {
        // Streaming is created first, so it is child 0 and the archive child 1. The tests below
        // address the output with the password as child 0 and rely on this order.
        foOutputAccessor streaming;
        foOutputAccessor::FindOutputForType(destination, streaming, fo_output_streaming, true);
        streaming.SetOutputEnabled(true);
        streaming.SetURL("rtsp://server.example.org/live");
        streaming.SetUsername("operator");
        streaming.SetPassword(kSecret);
        foOutputAccessor archive;
        foOutputAccessor::FindOutputForType(destination, archive, fo_output_archive, true);
        archive.SetOutputEnabled(true);
        archive.SetURL("/movies/show.wmv");
    }

    // The ampersand and angle brackets must be escaped in XML, so the round trip tests that too.
    // The first four characters need no escaping, which lets a search for them find the password
    // in the file even in escaped form.
    static constexpr const char* kSecret = "s3cr&t <pass> word";
    TestFolder folder_;
    std::string old_;
    bool had_old_ = false;
};

TEST_F(foOutputAccessorPasswordTest, RoundTripThroughXMLNeverWritesTheClearPassword) {
    foFora::string_defines();
    yRecord destination("destination");
    MakeDestination(destination);

    // Protecting changes the record in place and removes the clear password, so it is done on a
    // copy. The original keeps its password and is sealed a second time at the end.
    yRecord written(destination);
    ASSERT_EQ(foOutputAccessor::ProtectPasswords(written), 0);
    EXPECT_FALSE(written.Child(0)->ExistsID('mpas'));
    const std::string path = folder_.File("outputs.xml");
    ASSERT_EQ(yXML::WriteFile(yXML::kAttributes, &written, path.c_str(), nullptr, 0), 0);

    const std::string text = folder_.ReadFile("outputs.xml");
    EXPECT_EQ(text.find("s3cr"), std::string::npos) << text;
    EXPECT_NE(text.find("output_password_sealed"), std::string::npos) << text;
    EXPECT_NE(text.find("operator"), std::string::npos);

    // The key is a private file of the user data folder.
    yString key_path;
    foOutputAccessor::GetKeyPath(key_path);
    EXPECT_EQ(std::string(key_path.CString()), folder_.Path() + "/Ostrel Software/output_key");
    struct stat st;
    ASSERT_EQ(stat(key_path.CString(), &st), 0);
    // Only the owner may read or write the key file, which holds 32 bytes.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);

    yRecord read;
    ASSERT_EQ(yXML::ParseFile(yXML::kAttributes, &read, path.c_str()), 0);
    yRecord* root = &read;
    // Restoring puts the password back under its clear key and drops the sealed one, so that just
    // one form is present at a time.
    ASSERT_EQ(foOutputAccessor::RestorePasswords(*root), 0);
    foOutputAccessor streaming;
    ASSERT_EQ(foOutputAccessor::FindOutputForType(*root, streaming, fo_output_streaming, false), 0);
    EXPECT_STREQ(streaming.Password(), kSecret);
    EXPECT_FALSE(streaming.Record()->ExistsID(foOutputAccessor::kSealedPassword));
    foOutputAccessor archive;
    ASSERT_EQ(foOutputAccessor::FindOutputForType(*root, archive, fo_output_archive, false), 0);
    // An output that never had a password must not gain an empty one on the way.
    EXPECT_EQ(archive.Password(), nullptr);

    // Each sealing takes a fresh nonce.
    yRecord again(destination);
    // The same password under the same key must seal to a different text; equal results would mean
    // that the nonce was reused.
    ASSERT_EQ(foOutputAccessor::ProtectPasswords(again), 0);
    EXPECT_STRNE(again.Child(0)->AsCString(foOutputAccessor::kSealedPassword),
                 written.Child(0)->AsCString(foOutputAccessor::kSealedPassword));
}

TEST_F(foOutputAccessorPasswordTest, LegacyClearPasswordIsStillRead) {
    foFora::string_defines();
    for (const char* password : {"legacy", "123456"}) {  // the reader types the second as a number
        std::string xml = std::string("<destination><output output_type=\"2\" output_password=\"") + password +
                          "\" /></destination>";
        yRecord read;
        ASSERT_EQ(yXML::ParseBuffer(yXML::kAttributes, &read, xml.c_str(), -1), 0);
        // With no sealed value present, restoring succeeds and leaves the clear password in place.
        // For "123456" the value was read as a number, yet the accessor must still return it as
        // text.
        ASSERT_EQ(foOutputAccessor::RestorePasswords(read), 0);
        foOutputAccessor output;
        ASSERT_EQ(foOutputAccessor::FindOutputForType(read, output, fo_output_streaming, false), 0);
        EXPECT_STREQ(output.Password(), password);
    }
}

TEST_F(foOutputAccessorPasswordTest, ForeignOrDamagedSealsAreNotOpenedAndKept) {
    yRecord destination;
    MakeDestination(destination);
    ASSERT_EQ(foOutputAccessor::ProtectPasswords(destination), 0);
    std::string sealed = destination.Child(0)->AsCString(foOutputAccessor::kSealedPassword);

    // The five values cover a changed ending, a bare prefix, characters that cannot be decoded, no
    // prefix at all and a different version mark in front of the genuine remainder.
    const std::string damaged[] = {sealed.substr(0, sealed.size() - 4) + "AAAA", "v1:", "v1:!!!!", "clear text",
                                   "v2:" + sealed.substr(3)};
    for (const std::string& value : damaged) {
        yRecord output;
        output.SetCString(foOutputAccessor::kSealedPassword, value.c_str());
        // A failed restore reports -1, sets no password and keeps the sealed text, so the value is
        // not lost and can still be opened where the right key exists. The sealed key sits on the
        // given record itself here, not on a child, and is handled all the same.
        EXPECT_EQ(foOutputAccessor::RestorePasswords(output), -1) << value;
        EXPECT_FALSE(output.ExistsID('mpas'));
        EXPECT_STREQ(output.AsCString(foOutputAccessor::kSealedPassword), value.c_str());
    }

    // Another user's key (a new key file) cannot open it.
    yString key_path;
    foOutputAccessor::GetKeyPath(key_path);
    ASSERT_EQ(std::remove(key_path.CString()), 0);
    yRecord output;
    output.SetCString(foOutputAccessor::kSealedPassword, sealed.c_str());
    EXPECT_EQ(foOutputAccessor::RestorePasswords(output), -1);
    EXPECT_FALSE(output.ExistsID('mpas'));
}

TEST_F(foOutputAccessorPasswordTest, KeyFileThatIsNotPrivateIsRefusedAndNothingLeaksClear) {
    yString key_path;
    foOutputAccessor::GetKeyPath(key_path);
    // Folder mode and key length are made right on purpose, so the file mode 0644 is the one thing
    // left that can cause the refusal.
    ASSERT_EQ(mkdir((folder_.Path() + "/Ostrel Software").c_str(), 0700), 0);
    folder_.WriteFile("Ostrel Software/output_key", std::string(32, 'k'));
    ASSERT_EQ(chmod(key_path.CString(), 0644), 0);

    yRecord destination;
    MakeDestination(destination);
    // Failure removes the clear password too, and with no sealed form to replace it the record
    // ends up with neither. A caller that still needs the password should therefore protect a
    // copy.
    EXPECT_EQ(foOutputAccessor::ProtectPasswords(destination), -1);
    EXPECT_FALSE(destination.Child(0)->ExistsID('mpas'));
    EXPECT_FALSE(destination.Child(0)->ExistsID(foOutputAccessor::kSealedPassword));
}
