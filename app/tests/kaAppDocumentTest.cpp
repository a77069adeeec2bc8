// kaApp's documents: save as, a failed save, a moved document, editors reopened, missing media.
#include "kaApp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "AppWindowSupport.h"
#include "DocumentWriter.h"
#include "WindowHarness.h"
#include "kaAssetManager.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaEditorPlayer.h"
#include "kaEventAccessor.h"
#include "kaEventUtils.h"
#include "nePositionSettings.h"
#include "kaMissingAssets.h"
#include "kaPrefsRecord.h"
#include "kaShotUtils.h"
#include "kaActions.h"
#include "kamWindowGlass.h"
#include "kaVideoGlass.h"
#include "neDisplayDevice.h"
#include "nws.h"
#include "kaTheaterPlayer.h"
#include "neRenderer.h"
#include "yMemoryStream.h"

namespace {

// A top-level window that remembers its document and reports a moved one when told to.
class DocumentTestWindow : public uWindow_nws {
public:
    using uWindow_nws::uWindow_nws;
    // Null is stored as an empty string, so a window told to forget its document and one never
    // told anything compare alike.
    void SetWindowDocumentInfo(const char* info) override { document = info ? info : ""; }
    // With moved_to empty this returns false and leaves location untouched. A moved document is
    // simulated by filling moved_to, which makes the next call report that path.
    bool GetWindowCurrentDocumentLocation(yString& location) override {
        if (moved_to.empty()) return false;
        location = moved_to.c_str();
        return true;
    }
    std::string document, moved_to;
};

// Has to run before the test makes its document: only windows built after the factory is set are
// DocumentTestWindows, and document_window finds nothing else.
void use_document_test_windows(kaApp& a) {
    a.WindowManager()->SetWindowFactory([](uWindowManager* m, uWindow* parent, long id, const yRect& r, const char* title,
                                           uint32_t flags, const yRecord* bar, uCmd16ID* commands) -> uWindow_nws* {
        return new DocumentTestWindow(m, parent, id, r, title, flags, bar, commands);
    });
}

// Yields null when the main window was not built by the test factory. The tests use the result
// unchecked, so use_document_test_windows must come first.
DocumentTestWindow* document_window(kaApp& a, kaDocumentController* c) {
    return dynamic_cast<DocumentTestWindow*>(a.WindowManager()->WindowByID(c->MainWindowID()));
}

// A document whose save fails while its stream is written (after a first part went out).
class FailingSaveDocument : public kaDocument {
protected:
    // The bytes written are the start of a real archive that is never closed, so a caller that
    // ignored the result would leave a truncated file behind. The error is -36 whatever Write
    // reports, and the tests expect that same number back from SaveDocumentAs.
    long WriteFileStream(yStream& file) override {
        const char part[] = "<?xml version=\"1.0\"?><document";
        unsigned long wrote = 0;
        // sizeof counts the literal's terminating zero, which must not reach the stream.
        file.Write(part, sizeof part - 1, &wrote);
        return -36;
    }
};

// Keeps the order of the preferences page. Entries without a path are skipped, so an index here
// need not be the index on the page, and a null page gives an empty list.
std::vector<std::string> recent_files(kaApp& a) {
    std::vector<std::string> out;
    yRecord* page = nullptr;
    a.LoadMRUPrefs(&page);
    for (unsigned long i = 0; page && i < page->ChildCount(); ++i)
        if (const char* p = kaPrefsRecord::MRUPath(page, i, nullptr)) out.push_back(p);
    return out;
}

// Saves into memory, so two states of a document can be compared byte for byte without touching
// its file. A failed save is recorded as a test failure, but the bytes gathered so far are still
// returned.
std::string archive_of(kaDocument& d) {
    yMemoryStream stream;
    EXPECT_EQ(0, d.SaveToStream(stream));
    return crvd_write::Bytes(stream);
}

// The shot assets of a document, by name.
std::vector<std::string> shot_names(kaDocumentController& c) {
    // All ids are fetched and then filtered by media type, since a media file's asset stands
    // beside the shot that uses it. A shot without a name still adds an empty string, so the size
    // of the result is the number of shots.
    std::vector<std::string> out;
    std::vector<int32_t> ids;
    c.Document()->Assets()->AssetIDs(0, ids);
    for (int32_t id : ids) {
        yRecord a;
        if (c.Document()->Assets()->GetAsset(id, a) == 0 && a.AsInt32(kkaAssetMediaType, 0) == kkaShot)
            out.push_back(a.AsCString(kkaAssetName, ""));
    }
    return out;
}

}  // namespace

class kaAppDocumentTest : public AppFixture {};

TEST_F(kaAppDocumentTest, SaveAsAddsTheExtensionAndTheDocumentReopensAsSaved) {
    const std::string base = Home().folder.File("show"), file = base + ".crvd";
    // Results are carried out of the body and checked after Run. An ASSERT inside the lambda
    // leaves only the lambda, so the flags start at the value that fails the later checks.
    std::string saved_path, window_document, saved_archive, reopened_archive;
    std::vector<std::string> recent;
    bool modified_after_save = true, reopened_modified = true;
    size_t after_close = 0;
    app->quit_after_body = false;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        use_document_test_windows(a);
        ASSERT_TRUE(a.HandleCommand("cmd_new"));
        kaDocumentController* c = a.Documents().back();
        // The name is given without its extension; the document, its window and the recent files
        // are all expected to carry the name with ".crvd" added.
        ASSERT_EQ(0, a.SaveDocumentAs(c, base.c_str()));
        saved_path = c->Document()->FilePath().CString();
        modified_after_save = c->Document()->IsModified();
        window_document = document_window(a, c)->document;
        recent = recent_files(a);
        // Taken before the blank shot is added, this is the reference that the reopened document
        // must match.
        saved_archive = archive_of(*c->Document());
        // Changed, then closed without saving.
        kaApp::AddBlankShotToLayer(*c->Document(), 'norm');
        // The flag is set by hand so that the window closes on a document that counts as changed.
        // The blank shot must be lost with it and never reach the file.
        c->Document()->SetModified(true);
        a.WindowManager()->CloseWindow(c->MainWindowID());
        // Lets the close run its course before the documents are counted.
        PumpApp(a);
        after_close = a.Documents().size();
        ASSERT_EQ(0, a.OpenDocument(file.c_str()));
        kaDocumentController* again = a.Documents().back();
        reopened_archive = archive_of(*again->Document());
        reopened_modified = again->Document()->IsModified();
        a.Cmd_Execute("cmd_quit");
    }));
    EXPECT_EQ(file, saved_path);
    EXPECT_FALSE(modified_after_save);
    EXPECT_EQ(file, window_document);
    ASSERT_FALSE(recent.empty());
    EXPECT_EQ(file, recent[0]);
    // The app already had a document when cmd_new added its own, so closing the new one leaves
    // one, not none.
    EXPECT_EQ(1u, after_close);
    EXPECT_FALSE(reopened_modified);
    EXPECT_EQ(saved_archive, reopened_archive) << "the change made after the save is not in the file";
}

TEST_F(kaAppDocumentTest, AFailedSaveAsLeavesEverythingAsItWas) {
    const std::string first = Home().folder.File("first.crvd"), copy = Home().folder.File("copy.crvd"),
                      other = Home().folder.File("other.crvd");
    std::string copy_before, copy_after, path_after, window_after;
    std::vector<std::string> recent_before, recent_after;
    long result = 0, result_same = 0;
    bool modified = false, other_exists = true, failing_made = false;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        use_document_test_windows(a);
        ASSERT_TRUE(a.HandleCommand("cmd_new"));
        // An ordinary document writes the first file, and its bytes become copy.crvd. The failing
        // document cannot write an archive of its own, so it needs a good one to be opened from.
        ASSERT_EQ(0, a.SaveDocumentAs(a.Documents().back(), first.c_str()));
        Home().folder.WriteFile("copy.crvd", ReadWholeFile(first));
        copy_before = ReadWholeFile(copy);
        // The next document's saves fail while its stream is written.
        a.document_maker = [] { return static_cast<kaDocument*>(new FailingSaveDocument()); };
        ASSERT_EQ(0, a.OpenDocument(copy.c_str()));
        // Reset at once, so that no later document is made with the failing writer.
        a.document_maker = nullptr;
        kaDocumentController* c = a.Documents().back();
        // Proves that the maker was really used; otherwise the failures expected below would have
        // no cause.
        failing_made = dynamic_cast<FailingSaveDocument*>(c->Document()) != nullptr;
        // A failed save must not clear the flag, which can only be seen if it was set beforehand.
        c->Document()->SetModified(true);
        // Read after the open, because opening copy.crvd may itself change the list. Only the
        // failed save lies between the two readings.
        recent_before = recent_files(a);
        result = a.SaveDocumentAs(c, other.c_str());
        path_after = c->Document()->FilePath().CString();
        window_after = document_window(a, c)->document;
        recent_after = recent_files(a);
        modified = c->Document()->IsModified();
        other_exists = access(other.c_str(), F_OK) == 0;
        // Over its own file: the file stays whole.
        result_same = a.SaveDocumentAs(c, copy.c_str());
        // The whole content is compared: the failing stream begins like any archive, so a look at
        // the first bytes would not show that the file had been cut short.
        copy_after = ReadWholeFile(copy);
    }));
    EXPECT_TRUE(failing_made);
    EXPECT_EQ(-36, result);
    EXPECT_EQ(-36, result_same);
    EXPECT_EQ(copy, path_after);
    EXPECT_EQ(copy, window_after);
    EXPECT_EQ(recent_before, recent_after);
    EXPECT_TRUE(modified);
    EXPECT_FALSE(other_exists) << "no part of the failed file is left";
    EXPECT_EQ(copy_before, copy_after);
}

TEST_F(kaAppDocumentTest, AMovedDocumentIsFollowed) {
    const std::string file = Home().folder.File("here.crvd"), moved = Home().folder.File("there.crvd");
    std::string path_unmoved, path_moved;
    std::vector<std::string> recent;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        use_document_test_windows(a);
        ASSERT_TRUE(a.HandleCommand("cmd_new"));
        kaDocumentController* c = a.Documents().back();
        ASSERT_EQ(0, a.SaveDocumentAs(c, file.c_str()));
        // The first call is made while moved_to is still empty, to show that asking alone does not
        // alter the path.
        a.CurrentDocumentLocation(c);
        path_unmoved = c->Document()->FilePath().CString();
        // The file is moved on disk before the window reports it, so the new location exists when
        // the app takes it over.
        ASSERT_EQ(0, rename(file.c_str(), moved.c_str()));
        document_window(a, c)->moved_to = moved;
        a.CurrentDocumentLocation(c);
        path_moved = c->Document()->FilePath().CString();
        recent = recent_files(a);
    }));
    EXPECT_EQ(file, path_unmoved) << "a window that reports nothing changes nothing";
    EXPECT_EQ(moved, path_moved);
    // The new path replaces the old one: a list holding both here.crvd and there.crvd would fail,
    // as the comparison is with exactly one entry.
    EXPECT_EQ(std::vector<std::string>{moved}, recent);
}

TEST_F(kaAppDocumentTest, AnEditorOpenAtSaveIsOpenedAgain) {
    app_window_test::TestMakers makers;
    const std::string file = Home().folder.File("editing.crvd");
    // The two ids start out different, so the comparison fails if no editor is opened again.
    int32_t shot = 0, reopened_shot = -1;
    std::vector<std::string> openers;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        app_window_test::LoadTestWindows(*this, a);
        ASSERT_TRUE(a.HandleCommand("cmd_new"));
        kaDocumentController* c = a.Documents().back();
        shot = kaApp::FirstNormalShot(*c->Document()->Assets());
        yRecord asset;
        ASSERT_EQ(0, c->Document()->Assets()->GetAsset(shot, asset));
        // No real editor is opened. A window record is put among the document's open windows, and
        // the save is expected to carry it into the file.
        auto* editor = new yRecord("kaseWindowGlass");
        // The shot is recorded by its unique name, not its id, which also lets the check below
        // recognise it in the reopened document.
        editor->SetCString('runi', asset.AsCString(kkaAssetUnique, ""));
        c->Document()->OpenWindowsRecord().AddChild(editor);
        ASSERT_EQ(0, a.SaveDocumentAs(c, file.c_str()));
        a.WindowManager()->CloseWindow(c->MainWindowID());
        PumpApp(a);
        // Forgets whatever was made before this point, so that only the reopening is measured.
        TestOpenerGlass::Made().clear();
        ASSERT_EQ(0, a.OpenDocument(file.c_str()));
        PumpApp(a);
        for (const TestGlassMade& m : TestOpenerGlass::Made()) openers.push_back(m.opener);
        if (!TestOpenerGlass::Made().empty()) {
            // The opener receives an id of the reopened document. It is turned back into a unique
            // name and compared with the saved shot's; only on a match does reopened_shot take the
            // old id, otherwise it stays -1.
            const TestGlassMade& m = TestOpenerGlass::Made()[0];
            yRecord again;
            if (m.controller->Document()->Assets()->GetAsset(m.args.shot, again) == 0 &&
                std::string(again.AsCString(kkaAssetUnique, "")) == asset.AsCString(kkaAssetUnique, ""))
                reopened_shot = shot;
        }
    }));
    EXPECT_EQ(std::vector<std::string>{"OpenInspector"}, openers);
    EXPECT_EQ(shot, reopened_shot) << "the editor is opened on the shot it showed";
}

TEST_F(kaAppDocumentTest, MissingMediaAndDevicesAreNamedAndKept) {
    // A file of the same name does exist one folder up. The document must still report the path it
    // was given and not quietly settle for the namesake.
    const std::string clip = Home().folder.File("clip.jpg"), away = Home().folder.File("away/clip.jpg");
    Home().folder.WriteFile("clip.jpg", ReadWholeFile(CORVANE_RSRC_DIR "/A.jpg"));
    crvd_write::Document d;
    crvd_write::AddMediaShot(d, "m", away, "Clip");
    // The device path leads nowhere, and the alert is expected to list the camera by its name,
    // "Gone Camera", not by that path.
    d.assets.push_back({"cam_gone", "Gone Camera", "capture", "v4l2:/dev/video-gone", 2, {}});
    const std::string file = Home().folder.File("missing.crvd");
    Home().folder.WriteFile("missing.crvd", crvd_write::Write(d));
    NoLastDocument();
    bool unlinked = false, stands_in = false;
    std::string url, saved;
    EXPECT_EQ(0, Run({file.c_str()}, [&](AppFixtureApp& a) {
        ASSERT_EQ(1u, a.Documents().size());
        kaDocumentController* c = a.Documents()[0];
        kaAssetManager& assets = *c->Document()->Assets();
        // AddMediaShot derives its unique names from the "m" passed above: "m_media" is the file's
        // asset, "m_shot" the shot that shows it.
        const long media = assets.FindAssetByUniqueName("m_media");
        yRecord r;
        ASSERT_EQ(0, assets.GetAsset(media, r));
        unlinked = r.AsBool(kkaAssetUnlinked, false);
        url = r.AsCString(kkaAssetURL, "");
        // Its video plays the resources' "missing.jpg" in its place.
        neRenderer* video = nullptr;
        stands_in = assets.PlaybackRenderer(media, &video, 0, true) == 0 && assets.IsMissingMediaRenderer(video);
        if (video) video->Destroy();
        ASSERT_EQ(0, a.SaveDocumentAs(c, Home().folder.File("kept.crvd").c_str()));
        saved = ReadWholeFile(Home().folder.File("kept.crvd"));
    }));
    EXPECT_TRUE(unlinked);
    EXPECT_TRUE(stands_in);
    EXPECT_EQ(away, url);
    EXPECT_NE(std::string::npos, saved.find(away)) << "saving keeps the missing file's path";
    ASSERT_EQ(1, app->AlertCount("app_missing_media"));
    // Files and cameras share a single alert, files first, with a blank line between the two
    // lists.
    const std::string expected = std::string("These files are missing:\n\n  ") + away +
                                 "\n\nThese cameras are not connected:\n\n  Gone Camera";
    for (const auto& alert : app->alerts)
        if (alert.message == "app_missing_media") {
            EXPECT_EQ(uint32_t('unlk'), alert.what);
            EXPECT_EQ(expected, alert.message2);
        }
}

// Files that are there but refused (a movie of zeros, a FIFO) are not called missing: they are
// listed apart, and a document that misses nothing else says its media cannot be read.
TEST_F(kaAppDocumentTest, MediaThatCannotBeReadAreToldFromMissingMedia) {
    const std::string away = Home().folder.File("away/gone.mov"), zeros = Home().folder.File("zeros.mov"),
                      fifo = Home().folder.File("pipe.mov");
    // 1 << 16 is 65536 zero bytes: the file exists and has a size, but holds nothing a movie
    // reader could recognise.
    Home().folder.WriteFile("zeros.mov", std::string(1 << 16, '\0'));
    // Nothing ever writes to this pipe, so a plain blocking open for reading would wait forever.
    // Mode 0600 lets the owner read it, so permissions are not what makes it unreadable.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string unreadable =
        "These files are there but cannot be read (damaged, or of a kind no plug-in reads):\n\n  ";
    struct Case {
        std::vector<std::string> files;
        const char* heading;
        std::string text;
    };
    // The first case mixes both kinds and expects one alert under the missing heading, with the
    // unreadable files in a second paragraph. The second has only an unreadable file, which
    // changes the heading itself.
    const Case cases[] = {
        {{away, zeros, fifo}, "app_missing_media",
         "These files are missing:\n\n  " + away + "\n\n" + unreadable + zeros + "\n  " + fifo},
        {{zeros}, "app_unreadable_media", unreadable + zeros},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        // Each case needs a fresh app: the first raises "app_missing_media", and the second
        // requires that its count be 0.
        Restart();
        crvd_write::Document d;
        // The index keeps the unique names apart (m0, m1, m2) and fixes the order in which the
        // alert is expected to list the files.
        for (size_t i = 0; i < c.files.size(); ++i)
            crvd_write::AddMediaShot(d, "m" + std::to_string(i), c.files[i], "Clip " + std::to_string(i));
        const std::string file = Home().folder.File("refused.crvd");
        Home().folder.WriteFile("refused.crvd", crvd_write::Write(d));
        NoLastDocument();
        EXPECT_EQ(0, Run({file.c_str()}, [&](AppFixtureApp& a) { ASSERT_EQ(1u, a.Documents().size()); }));
        ASSERT_EQ(1, app->AlertCount(c.heading));
        EXPECT_EQ(0, app->AlertCount(std::string(c.heading) == "app_missing_media" ? "app_unreadable_media"
                                                                                   : "app_missing_media"));
        for (const auto& alert : app->alerts)
            if (alert.message == c.heading) {
                EXPECT_EQ(uint32_t('unlk'), alert.what);
                EXPECT_EQ(c.text, alert.message2);
            }
    }
}

TEST_F(kaAppDocumentTest, TwoHundredMissingFilesOpen) {
    crvd_write::Document d;
    for (int i = 0; i < 200; ++i)
        crvd_write::AddMediaShot(d, "m" + std::to_string(i), "/nonexistent/away/clip" + std::to_string(i) + ".mov",
                                 "Clip " + std::to_string(i));
    const std::string file = Home().folder.File("many.crvd");
    Home().folder.WriteFile("many.crvd", crvd_write::Write(d));
    NoLastDocument();
    size_t shots = 0;
    EXPECT_EQ(0, Run({file.c_str()}, [&](AppFixtureApp& a) {
        ASSERT_EQ(1u, a.Documents().size());
        shots = shot_names(*a.Documents()[0]).size();
    }));
    EXPECT_EQ(200u, shots);
    ASSERT_EQ(1, app->AlertCount("app_missing_media"));
    for (const auto& alert : app->alerts)
        if (alert.message == "app_missing_media") {
            size_t lines = 0;
            // The heading ends in two line breaks, and 200 paths have 199 breaks between them: 2 +
            // 199 = 201. A shortened list would give fewer.
            for (char ch : alert.message2) lines += ch == '\n';
            EXPECT_EQ(201u, lines) << "the heading, a blank line and one line per file";
        }
}

// A missing file's shot taken live: the live view shows the resources' "missing.jpg" (its
// magenta and grey squares) where the picture would have been.
TEST_F(kaAppDocumentTest, AMissingFilesShotTakenLiveShowsTheMissingPicture) {
    crvd_write::Document d;
    crvd_write::AddMediaShot(d, "m", Home().folder.File("away/clip.jpg"), "Clip");
    const std::string file = Home().folder.File("missing_live.crvd");
    Home().folder.WriteFile("missing_live.crvd", crvd_write::Write(d));
    NoLastDocument();
    // If the body stops early, area stays 0 and the check on it fails before the colour counts are
    // judged.
    long magenta = -1, grey = -1, area = 0;
    EXPECT_EQ(0, Run({file.c_str()}, [&](AppFixtureApp& a) {
        ASSERT_EQ(1u, a.Documents().size());
        kaDocumentController& c = *a.Documents()[0];
        auto* glass = dynamic_cast<kamWindowGlass*>(a.GlassOf(c.MainWindowID()));
        ASSERT_NE(nullptr, glass);
        auto* device = dynamic_cast<neDisplayVideoDevice*>(glass->LiveGlass()->Device());
        ASSERT_NE(nullptr, device);
        const long shot = c.Document()->Assets()->FindAssetByUniqueName("m_shot");
        ASSERT_GT(shot, 0);
        // The shot is first set on the layer and then taken live, with the cut as its transition
        // so that no blend of two pictures is measured.
        c.Actions()->TakeShotToLayer(int32_t(shot), 'norm');
        c.Actions()->Take('norm', false, c.Document()->FirstPlayer()->CutAsset(), kkaTakeSync);
        uWindow* w = a.WindowManager()->WindowByID(c.MainWindowID());
        ASSERT_NE(nullptr, w);
        for (int tick = 0; tick < 3; ++tick) {
            // The count is read before the step, so a frame presented during the step itself also
            // ends the wait. Three rounds make sure that new frames keep arriving before the
            // picture is taken.
            const int64_t before = device->PresentedCount();
            ASSERT_GE(WindowHarness::Step(display), 0);
            ASSERT_TRUE(WindowHarness::PumpUntil(a, [&] { return device->PresentedCount() > before; }));
        }
        WindowHarness::Pump(a);
        // If the view is not found an empty rectangle comes back, which the minimum area checked
        // below is there to catch.
        const yRect live = WindowHarness::WithView(w, "kam_live_videoview", [](uView* v) { return v ? v->Frame() : yRect(); });
        nws::Bitmap picture;
        ASSERT_EQ(0, nws::Snapshot(static_cast<uWindow_nws*>(w)->Handle(), picture));
        magenta = grey = 0;
        // Right and bottom are counted as part of the view, and area grows in the same loop, so
        // the shares are measured against exactly the pixels visited.
        for (int32_t y = live.top; y <= live.bottom; ++y)
            for (int32_t x = live.left; x <= live.right; ++x) {
                const uint32_t p = picture.Pixel(x, y);
                const int r = int((p >> 16) & 0xFF), g = int((p >> 8) & 0xFF), b = int(p & 0xFF);
                // The limits leave room for scaling and colour conversion: (200, 40, 200) counts
                // as magenta, (128, 130, 126) as grey. No pixel counts as both, since magenta
                // needs red at least 72 above green and grey allows a difference of 15.
                magenta += r > 150 && b > 150 && g < 80;
                grey += std::abs(r - g) < 16 && std::abs(g - b) < 16 && r > 96 && r < 176;
                ++area;
            }
    }));
    ASSERT_GT(area, 1000);
    // Multiplying avoids a rounded division: each colour must cover more than a quarter of the
    // view, so for 40000 pixels at least 10001.
    EXPECT_GT(magenta * 4, area) << "the magenta squares";
    EXPECT_GT(grey * 4, area) << "the grey squares";
}

TEST_F(kaAppDocumentTest, TheEditorBackgroundOverfillsTheFrame) {
    yFloatPoint scale{0, 0}, size{0, 0};
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        // A document may already be open at the start; one is made only if there is none.
        if (a.Documents().empty()) {
            ASSERT_TRUE(a.HandleCommand("cmd_new"));
        }
        kaEditorPlayer* editor = a.Documents().back()->EditorPlayer();
        ASSERT_NE(nullptr, editor);
        kaEventAccessor container, layer;
        ASSERT_EQ(0, container.Set(editor->BackgroundContainer(), &editor->Theater()));
        // Layer 0 of the background container is the one that holds the picture whose size is
        // tested.
        ASSERT_EQ(0, kaEventUtils::LayerAt(container, layer, 0));
        nePositionSettings ps;
        ASSERT_EQ(0, layer.AssignToPositionSettings(ps));
        // Both the scale that was set and the size that results are read, so a scale that is
        // stored but has no effect on the size would be noticed.
        scale = ps.UserScale();
        size = ps.ActualSize();
        a.Cmd_Execute("cmd_quit");
    }));
    // Past the frame on both axes: a shot moved in the editor never shows the checkerboard's edge.
    EXPECT_FLOAT_EQ(1.2f, scale.x);
    EXPECT_FLOAT_EQ(1.2f, scale.y);
    EXPECT_FLOAT_EQ(1.2f, size.x);
    EXPECT_FLOAT_EQ(1.2f, size.y);
}
