/*
 * Checks how foFiles finds plug-ins by format name or id, opens and creates movies through them,
 * and reports failures. A fixture test calls Load, which fills a private folder with test
 * plug-ins, loads them into a jigManager and hands that manager to foFiles. The plug-ins log their
 * calls in TestEvents, so a test can compare both the result and which plug-ins were asked, in
 * order. The list is cleared between steps to separate their events. The last test uses no
 * plug-ins: it boots the modules and looks for the registered key names in XML output.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "PluginFolder.h"
#include "TestEvents.h"
#include "foFiles.h"
#include "foMediaRecord.h"
#include "foMovie.h"
#include "jigManager.h"
#include "yBoot.h"
#include "yBuffer.h"
#include "yTrace.h"
#include "yXML.h"

namespace {

// The order matters: the tests expect plug-ins to be searched and listed in this sequence, so
// inserting a name changes first-match results as well as the iterator's list.
const std::vector<std::string> kAll = {"fo_a_refuser.so", "fo_b_reader.so", "fo_c_writer.so", "fo_d_writer_twin.so",
                                       "fo_e_zero.so"};

// A private plug-in folder holding the chosen test plug-ins, loaded and handed to foFiles.
class foFilesTest : public ::testing::Test {
protected:
    // The files must be in the folder before LoadFromPath runs. The count check catches a plug-in
    // that did not load, which would otherwise show up later as a puzzling lookup failure. Events
    // are cleared last, so anything logged during loading stays out of a test's comparisons.
    void Load(const std::vector<std::string>& plugins = kAll) {
        for (const std::string& name : plugins) folder_.Copy(name);
        manager_ = std::make_unique<jigManager>();
        ASSERT_EQ(manager_->LoadFromPath(folder_.Path().c_str()), 0);
        ASSERT_EQ(manager_->CountPlugins(), plugins.size());
        foFiles::LoadAddons(*manager_);
        TestEvents().clear();
    }
    // foFiles keeps its manager between tests, so it is detached before the manager is destroyed.
    // This also works for a test that never called Load, where manager_ is still null.
    void TearDown() override {
        foFiles::LoadAddons(nullptr);
        manager_.reset();
    }
    static std::vector<std::string> Events() { return TestEvents(); }

    // Declared before manager_ and therefore destroyed after it, so the folder outlives the
    // manager that loaded from it.
    PluginFolder folder_;
    std::unique_ptr<jigManager> manager_;
};

// The type and enabled flag are set before the copy, because the returned record is a separate
// object. It is on the heap for AddChild; the tests pass it straight on and never delete it.
yRecord* file_track(int32_t type) {
    foMediaRecord media(type);
    media.SetEnabled(true);
    return new yRecord(media);
}

}  // namespace

TEST_F(foFilesTest, EveryLookupFailsWithoutAManager) {
    foFiles::LoadAddons(nullptr);
    foMovie* movie = nullptr;
    foXIMovieFile* format = nullptr;
    // Starts nonzero so that the later check for 0 proves a failed GetFormatID writes the output.
    uint32_t id = 99;
    void* iface = nullptr;
    yRecord settings;
    EXPECT_EQ(foFiles::LoadFile("/x/show.tst", &movie), -1);
    EXPECT_EQ(foFiles::GetMovieFileInterface("Writer", &format), -1);
    EXPECT_FALSE(foFiles::IsOutputSupported("Writer", settings));
    EXPECT_EQ(foFiles::CreateMovie(&movie, 20), -1);
    EXPECT_EQ(foFiles::CreateMovieWithName(&movie, "Writer"), -1);
    EXPECT_EQ(foFiles::GetFormatID("Writer", &id), -1);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(foFiles::QueryInterface("foXIMovieFile", &iface), -1);
    EXPECT_EQ(foFiles::CreateFormatIterator(), nullptr);
    EXPECT_EQ(movie, nullptr);
    EXPECT_EQ(format, nullptr);
    EXPECT_EQ(iface, nullptr);
    foFora::BeginThreadUsage();
    foFora::EndThreadUsage();
}

TEST_F(foFilesTest, FindsPluginsByFormatNameAndID) {
    Load();
    foXIMovieFile* format = nullptr;
    // Bad arguments give -22, while a well-formed name that matches nothing gives -1.
    EXPECT_EQ(foFiles::GetMovieFileInterface(nullptr, &format), -22);
    EXPECT_EQ(foFiles::GetMovieFileInterface("Reader", nullptr), -22);
    EXPECT_EQ(foFiles::GetMovieFileInterface("reader", &format), -1);  // byte for byte
    ASSERT_EQ(foFiles::GetMovieFileInterface("Reader", &format), 0);
    EXPECT_EQ(format->FormatID(), 10u);
    format->Release();
    // Two plug-ins named "Writer": the first in the folder's order.
    ASSERT_EQ(foFiles::GetMovieFileInterface("Writer", &format), 0);
    EXPECT_EQ(format->FormatID(), 20u);
    format->Release();

    // "Zero" is a loaded plug-in, yet its id of 0 counts as no format, so the lookup gives -1 just
    // as for an unknown name. A null name also gives -1 here, unlike the -22 from
    // GetMovieFileInterface.
    const struct {
        const char* name;
        long result;
        uint32_t id;
    } ids[] = {{"Writer", 0, 20}, {"Refuser", 0, 30}, {"Zero", -1, 0}, {"None", -1, 0}, {nullptr, -1, 0}};
    for (const auto& c : ids) {
        uint32_t id = 12345;
        EXPECT_EQ(foFiles::GetFormatID(c.name, &id), c.result) << (c.name ? c.name : "null");
        EXPECT_EQ(id, c.id);
    }
}

TEST_F(foFilesTest, CreatesMoviesByIDAndName) {
    Load();
    foMovie* movie = nullptr;
    // Id 21 belongs to the second "Writer", and the single create event shows that the plug-ins
    // before it were not asked to create.
    ASSERT_EQ(foFiles::CreateMovie(&movie, 21), 0);
    EXPECT_EQ(Events(), (std::vector<std::string>{"create fo_d_writer_twin"}));
    EXPECT_EQ(movie->FormatID(), 21u);
    movie->Release();

    TestEvents().clear();
    ASSERT_EQ(foFiles::CreateMovieWithName(&movie, "Writer"), 0);
    EXPECT_EQ(Events(), (std::vector<std::string>{"create fo_c_writer"}));
    EXPECT_EQ(movie->FormatID(), 20u);
    movie->Release();

    // An unknown name asks no plug-in to create anything; so does a null name.
    TestEvents().clear();
    EXPECT_EQ(foFiles::CreateMovieWithName(&movie, "Unknown"), -1);
    EXPECT_EQ(foFiles::CreateMovieWithName(&movie, nullptr), -1);
    EXPECT_EQ(foFiles::CreateMovieWithName(&movie, "Zero"), -1);
    EXPECT_TRUE(Events().empty());
    // The pointer still held the released movie before these calls, so null here shows that
    // failure resets it.
    EXPECT_EQ(movie, nullptr);

    // The reader has the id but makes no writing movie.
    EXPECT_EQ(foFiles::CreateMovie(&movie, 10), -1);
    EXPECT_EQ(Events(), (std::vector<std::string>{"create fo_b_reader"}));
    EXPECT_EQ(movie, nullptr);
}

TEST_F(foFilesTest, LoadFileTriesTheNextPluginOnlyOnMinusOne) {
    Load();
    foMovie* movie = nullptr;
    EXPECT_EQ(foFiles::LoadFile(nullptr, &movie), -22);
    // The refuser answers -1, so the search moves on; the reader succeeds, so the writers are not
    // asked.
    ASSERT_EQ(foFiles::LoadFile("/media/show.tst", &movie), 0);
    EXPECT_EQ(Events(), (std::vector<std::string>{"open fo_a_refuser /media/show.tst", "open fo_b_reader /media/show.tst"}));
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->TrackCount(), 1);
    yRecord archive;
    EXPECT_EQ(movie->ArchiveTracksToRecord(archive), 0);
    EXPECT_STREQ(archive.AsCString("format_name"), "Reader");
    movie->Release();

    // An error other than -1 ends the search, though the writer could open the file.
    TestEvents().clear();
    // The reader's -43 reaches the caller unchanged.
    EXPECT_EQ(foFiles::LoadFile("/media/broken.tst", &movie), -43);
    EXPECT_EQ(Events(), (std::vector<std::string>{"open fo_a_refuser /media/broken.tst", "open fo_b_reader /media/broken.tst"}));
    EXPECT_EQ(movie, nullptr);
}

TEST_F(foFilesTest, LoadFileWhenEveryPluginRefuses) {
    Load({"fo_a_refuser.so"});
    foMovie* movie = nullptr;
    EXPECT_EQ(foFiles::LoadFile("/media/show.tst", &movie), -1);
    EXPECT_EQ(movie, nullptr);
    EXPECT_EQ(Events(), (std::vector<std::string>{"open fo_a_refuser /media/show.tst"}));
}

TEST_F(foFilesTest, IsOutputSupportedAsksThePluginOfThatName) {
    Load();
    yRecord settings;
    settings.AddChild(file_track(kfoVideo));
    settings.AddChild(file_track(kfoAudio));
    EXPECT_TRUE(foFiles::IsOutputSupported("Writer", settings));
    EXPECT_FALSE(foFiles::IsOutputSupported("Reader", settings));
    EXPECT_FALSE(foFiles::IsOutputSupported("None", settings));
    EXPECT_FALSE(foFiles::IsOutputSupported(nullptr, settings));
    // Added to the same two supported tracks, so one unsupported track is enough to turn the
    // answer to false.
    settings.AddChild(file_track('text'));
    EXPECT_FALSE(foFiles::IsOutputSupported("Writer", settings));
}

TEST_F(foFilesTest, FormatIteratorListsEveryFormatInOrder) {
    Load();
    foFormatsIterator* it = foFiles::CreateFormatIterator();
    ASSERT_NE(it, nullptr);
    std::vector<std::string> seen;
    for (it->Init(); !it->Done(); it->Next()) {
        foFormatsIterator::fo_format format;
        it->Current(format);
        seen.push_back(std::string(format.name ? format.name : "?") + "/" + std::to_string(format.id));
    }
    it->Delete();
    // The iterator lists duplicates and the zero id too, although lookups by name or id skip some
    // of these.
    EXPECT_EQ(seen, (std::vector<std::string>{"Refuser/30", "Reader/10", "Writer/20", "Writer/21", "Zero/0"}));
}

TEST_F(foFilesTest, QueryInterfaceAsksTheFirstPluginThatAnswers) {
    Load();
    void* iface = nullptr;
    ASSERT_EQ(foFiles::QueryInterface("jigXIPluginInfo", &iface), 0);
    // The void pointer holds an xIUnknown, so it is cast back to that type first; going straight
    // to the derived interface would skip any pointer adjustment.
    auto* info = static_cast<jigXIPluginInfo*>(static_cast<xIUnknown*>(iface));
    const char* name = nullptr;
    info->GetInfo(&name, nullptr, nullptr);
    EXPECT_STREQ(name, "fo_a_refuser");
    info->Release();
    EXPECT_EQ(foFiles::QueryInterface("foXIThreadSafety", &iface), -1);
    EXPECT_EQ(iface, nullptr);
    foFora::BeginThreadUsage();  // no plug-in answers: nothing happens
    foFora::EndThreadUsage();
}

// The writing plug-in's movie through the whole start of a recording: it records what it is given.
TEST_F(foFilesTest, WriterPluginOpensTheEnabledOutputsItIsGiven) {
    Load();
    foMovie* movie = nullptr;
    ASSERT_EQ(foFiles::CreateMovieWithName(&movie, "Writer"), 0);
    yRecord tracks;
    tracks.AddChild(file_track(kfoVideo));
    tracks.AddChild(file_track(kfoAudio));
    ASSERT_EQ(movie->CreateStreams(tracks), 0);
    foStream* audio = nullptr;
    ASSERT_EQ(movie->GetWriteStreamForType(kfoAudio, &audio), 0);
    EXPECT_EQ(audio->TrackFormat()->Type(), kfoAudio);
    audio->Release();

    yRecord destination;
    foOutputAccessor archive;
    // The destination starts empty, so passing true makes the lookup add the missing output.
    foOutputAccessor::FindOutputForType(destination, archive, fo_output_archive, true);
    archive.SetOutputEnabled(true);
    archive.SetURL("/movies/show.tst");
    foOutputAccessor streaming;
    foOutputAccessor::FindOutputForType(destination, streaming, fo_output_streaming, true);
    streaming.SetOutputEnabled(true);
    streaming.SetURL("rtsp://unreachable/live");
    TestEvents().clear();
    // The streaming output fails and the call returns -7, but the archive output opened before it
    // stays active.
    EXPECT_EQ(movie->BeginWritingFromDestination(destination, nullptr, nullptr), -7);
    EXPECT_EQ(Events(), (std::vector<std::string>{"openoutput fo_c_writer 1 /movies/show.tst",
                                                  "openoutput fo_c_writer 2 rtsp://unreachable/live"}));
    EXPECT_TRUE(movie->IsOutputActive(fo_output_archive));
    EXPECT_FALSE(movie->IsOutputActive(fo_output_streaming));
    movie->Release();
}

// After the 'fora' boot, records are written with the media model's registered key names.
TEST(foForaTest, BootRegistersTheKeyNames) {
    TestFolder logs;
    ASSERT_EQ(chmod(logs.Path().c_str(), 0700), 0);
    yTrace::SetLogFolder(logs.Path().c_str());
    // Shutdown empties the registry, the libraries' own modules with it: registered here too, so
    // a boot after an earlier one in this process starts them again (while theirs are registered,
    // these are ignored).
    yBoot korb(yKorb::boot_Startup, yKorb::boot_Shutdown, 'korb');
    yBoot fora(foFora::boot_Startup, foFora::boot_Shutdown, 'fora');
    yBoot::Startup();

    foMediaRecord media(kfoVideo);
    media.SetWidth(640);
    media.SetColourSpace('yuvs');
    media.SetXMLTag("track");
    yRecord output("output");
    // The temporary accessors write through the pointer into output, which must be filled before
    // it is copied into media below.
    foOutputAccessor(&output).SetURL("/movies/show.wmv");
    foOutputAnnotations(&output).SetTitle("Show");
    media.AddChild(new yRecord(output));
    yBuffer xml;
    ASSERT_EQ(yXML::RecordToBuffer(&xml, media, yXML::kAttributes, true, false), 0);
    std::string text(static_cast<const char*>(xml.Data()));
    // The last two names are set on the child record, so finding them shows that children are
    // written as well.
    for (const char* name : {"fo_width", "colourspace", "type", "output_url", "output_title"})
        EXPECT_NE(text.find(name), std::string::npos) << name << " in " << text;

    // Shutdown comes before the log folder is reset, so the modules stop while the test's folder
    // is still set.
    yBoot::Shutdown();
    yTrace::SetLogFolder(nullptr);
}
