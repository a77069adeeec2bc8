// kaApp's documents: built-in resources, new, open, the start-up document, devices, capture
// settings and the editor background.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "hobbModule.h"
#include "kaActions.h"
#include "kaApp.h"
#include "kaAssetManager.h"
#include "kaDocument.h"
#include "kaEditorPlayer.h"
#include "kaEventAccessor.h"
#include "kaEventUtils.h"
#include "kaIconMaker.h"
#include "kaPrefsRecord.h"
#include "kaSceneList.h"
#include "kaShotUtils.h"
#include "kaSwitcher.h"
#include "kaTheaterPlayer.h"
#include "kamState.h"
#include "nePlatform.h"
#include "nePositionSettings.h"
#include "nws.h"
#include "neTheater.h"
#include "uDialogOptions.h"
#include "uDialog_nws.h"
#include "uPatois.h"
#include "uResources.h"
#include "uWindowManager.h"
#include "yDirectory.h"
#include "yFSPath.h"
#include "yObserver.h"
#include "yFileStream.h"
#include "yRecord.h"
#include "yTrace.h"
#include "yXML.h"

namespace {

// A document is text: a file with a NUL byte in its first 4 KiB (a movie, a picture) is none.
bool binary_file(const char* path) {
    // A file that cannot be opened counts as not binary, so the caller falls back on its other
    // evidence.
    const int fd = yFileStream::OpenRegular(path);
    if (fd < 0) return false;
    char head[4096];
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    // An empty file or a failed read gives n of 0 or -1 and so counts as text. The search covers
    // just the n bytes read, since the rest of head is uninitialised.
    return n > 0 && std::memchr(head, 0, size_t(n)) != nullptr;
}
// Resolves symbolic links and "." or ".." parts, so two spellings of one file compare equal. If
// realpath fails, for instance because the file is gone, the path is returned as it was given.
std::string canonical(const char* path) {
    char buffer[PATH_MAX];
    if (path && realpath(path, buffer)) return buffer;
    return path ? path : "";
}
}  // namespace

// Width over height of the output, from the general preferences. With no preferences page the code
// is 'ntsc', which has no case of its own and takes the default of 1.5.
float kaApp::OutputAspect() {
    yRecord* page = nullptr;
    LoadGeneralPrefs(&page);
    switch (page ? page->As4CCCC(kaPrefOutputAspectRatio, 'ntsc') : 'ntsc') {
    case 'nt19':
    case '1080':
    case 'pl19': return 16.0f / 9.0f;
    case 'pal.': return 1.25f;
    default: return 1.5f;
    }
}

// A refusal while starting stops the start; later only that document is refused.
#define KA_REFUSE_DOCUMENT(key)                              \
    do {                                                      \
        if (in_startup_) startup_choke_point(key);            \
        else AppAlert("startup_fail", key);                   \
    } while (0)

// Builds a document, fills its asset manager from the built-in lists and wraps it in a controller
// that is entered in documents_. A null return means the cause has already been reported through
// KA_REFUSE_DOCUMENT, so callers just give up. Until the controller exists this function owns the
// document, so each early return has to delete it.
kaDocumentController* kaApp::LoadDocumentResources() {
    kaDocument* document = document_maker ? document_maker() : new kaDocument();
    if (document->Init(video_group_, factory_, OutputAspect()) != 0) {
        delete document;
        KA_REFUSE_DOCUMENT(kaStartupFail::kDocInit);
        return nullptr;
    }
    document->FirstPlayer()->EnsureDefaultTransitions();
    yString scenes, mattes, folder;
    // These two lists are required: without either there is no document. The titles, templates,
    // "3d" list and pictures further down are skipped when they are missing.
    if (Resources().GetResourcePath("scene_list.xml", &scenes, false) != 0 ||
        Resources().GetResourcePath("matte_list.xml", &mattes, false) != 0) {
        delete document;
        KA_REFUSE_DOCUMENT(kaStartupFail::kSceneXML);
        return nullptr;
    }
    kaAssetManager& assets = *document->Assets();
    // The scene list names its files from the resource folder ("3d/one_quad.lws"): found there
    // whatever the program's working folder, so the scenes load and draw in 3D.
    yFSPath resources(scenes.CString());
    // Drops the file name, so ".../scene_list.xml" leaves the folder that holds it. This has to
    // come before the list is loaded, because the names in the list are searched for there.
    resources.GoParent();
    assets.AddSearchFolder(resources.CString());
    assets.LoadResourceList(scenes.CString(), false, nullptr);
    Resources().GetResourcePath("mattes", &folder, false);
    assets.LoadResourceList(mattes.CString(), false, folder.CString());
    yString titles;
    if (TitlesFolderPath(titles) == 0) {
        const std::string description = std::string(titles.CString()) + "/description.xml";
        if (yFileStream::Exists(description.c_str())) assets.LoadResourceList(description.c_str(), false, titles.CString());
    }
    yString path;
    if (Resources().GetResourcePath("veil_templates.xml", &path, false) == 0)
        assets.LoadResourceList(path.CString(), false, nullptr);
    // Unlike the optional lists around it, this one must both be found and load without error, or
    // the document is refused.
    if (Resources().GetResourcePath("veil_private.xml", &path, false) != 0 ||
        assets.LoadResourceList(path.CString(), true, nullptr) != 0) {
        delete document;
        KA_REFUSE_DOCUMENT(kaStartupFail::kResourcesDamaged);
        return nullptr;
    }
    // SetupEditorBackground looks the picture up by this unique name, so the two strings must stay
    // the same. Without the file the editor background has no source.
    if (Resources().GetResourcePath("checkerboard.png", &path, false) == 0)
        assets.AddFileAsset("private_checkerboard_png", path.CString(), 1, nullptr);
    if (Resources().GetResourcePath("3d", &folder, false) == 0) {
        const std::string list = std::string(folder.CString()) + "/scene_list.xml";
        if (yFileStream::Exists(list.c_str())) assets.LoadResourceList(list.c_str(), false, folder.CString());
    }
    if (Resources().GetResourcePath("missing.jpg", &path, false) == 0)
        assets.AddMissingMediaAsset(path.CString(), 1, nullptr);
    auto* icons = new kaIconMaker();
    std::vector<std::string> samples;
    // Samples that are not found are left out, so the icon maker gets between zero and three
    // paths.
    for (const char* name : {"A.jpg", "B.jpg", "C.jpg"})
        if (Resources().GetResourcePath(name, &path, false) == 0) samples.push_back(path.CString());
    icons->Setup(&assets, samples, video_group_, document->FirstPlayer(), document->SceneList());
    yString audio_icon, no_icon;
    Resources().GetResourcePath("audio_icon.png", &audio_icon, false);
    Resources().GetResourcePath("noicon.png", &no_icon, false);
    icons->LoadPlaceholders(audio_icon.CString(), no_icon.CString());
    auto* controller = new kaDocumentController(this, document, clocks_, this, this, icons);
    controller->SetApplication(&Purse(), this);
    // Needs the checkerboard asset added above, so it cannot move ahead of the asset loading.
    SetupEditorBackground(controller);
    // From here on the controller is seen by the loops over documents_, such as the search for an
    // already open file and the locking in ApplyCaptureSettings. CloseDocument takes it out again.
    documents_.push_back(controller);
    return controller;
}

// Makes an empty shot on the layer that the code stands for. The ids of the new asset and event
// are dropped; the caller gets just the result, or -1 when the "one_quad" asset is not loaded.
long kaApp::AddBlankShotToLayer(kaDocument& document, uint32_t layer_code) {
    long layer = kaLayerNumber(kaLayerForCodeOrNormal(layer_code));
    kaAssetManager& assets = *document.Assets();
    if (assets.FindAssetByUniqueName("one_quad") <= 0) return -1;
    long asset = 0, event = 0;
    return kaShotUtils::NewBlankShot(*document.FirstPlayer(), assets, &asset, &event, &layer, true, false);
}

// Makes a document with one blank shot for each layer in kkaLayersListed. No main window is opened
// here: OpenStartupDocument does that itself once its file has loaded.
kaDocumentController* kaApp::NewDocument() {
    kaDocumentController* c = LoadDocumentResources();
    if (!c) return nullptr;
    // Must follow LoadDocumentResources, since ApplyCaptureSettings, reached from here, does
    // nothing while documents_ is empty.
    ConnectDevices(c);
    set_splash_text("Opening document");
    kaDocument& d = *c->Document();
    for (kaLayer layer : kkaLayersListed) AddBlankShotToLayer(d, kaLayerCode(layer));
    if (kaActions* actions = c->Actions()) actions->ShowSplash();
    return c;
}

// Returns how many shots were made. A null argument or no directory object gives -1, while a
// folder that cannot be opened gives 0, the same as one with no usable media.
long kaApp::AddMediaFolder(kaDocumentController* c, const char* folder) {
    if (!c || !folder) return -1;
    yDirectory* dir = yDirectory::Factory();
    if (!dir) return -1;
    long made = 0;
    if (dir->Open(folder) == 0) {
        yString name;
        bool is_dir = false;
        std::vector<std::string> files;
        // The names are gathered first and the directory closed before any shot is made, so the
        // listing is not held open during the slower media work. Entries flagged as directories
        // are passed over.
        while (dir->NextEntry(name, &is_dir, true) == 0)
            if (!is_dir) files.push_back(name.CString());
        dir->Close();
        kaDocument& d = *c->Document();
        const long one_quad = d.OneQuadAssetID();
        for (const std::string& f : files) {
            // A file that cannot become a shot is not counted and does not stop the rest: five
            // files of which two fail give 3.
            long shot = 0;
            // No layer given: the shot's tracks choose it.
            if (kaShotUtils::NewShotFromMedia(f.c_str(), *d.FirstPlayer(), &shot, one_quad, nullptr, nullptr, true) == 0)
                ++made;
        }
    }
    delete dir;
    return made;
}

// A window id of 0 means no window. It matches nothing, so a controller whose window is not yet
// made is never returned by mistake.
kaDocumentController* kaApp::DocumentByMainWindow(long window_id) {
    for (kaDocumentController* c : documents_)
        if (window_id && c->MainWindowID() == window_id) return c;
    return nullptr;
}

// The controller leaves documents_ before it is deleted, so no loop over the list can meet a dead
// pointer. One that is not in the list is still deleted. The caller's pointer, and references
// reached through it, must not be used afterwards.
void kaApp::CloseDocument(kaDocumentController* c) {
    auto it = std::find(documents_.begin(), documents_.end(), c);
    if (it != documents_.end()) documents_.erase(it);
    delete c;
}

// Returns 0 when the document is open at the end, including when it was open already and its
// window was just brought forward. Any other outcome is -1, with nothing left in documents_ from
// the attempt.
long kaApp::OpenDocument(const char* path) {
    if (!path || !*path) return -1;
    const std::string wanted = canonical(path);
    for (kaDocumentController* c : documents_) {
        // Documents without a file path are skipped, so an unsaved one is never taken for the
        // wanted file.
        const char* open = c->Document()->FilePath().CString();
        if (open && *open && canonical(open) == wanted) {
            if (WindowManager() && c->MainWindowID()) WindowManager()->MakeWindowFormost(c->MainWindowID());
            return 0;
        }
    }
    // A file that is not there, cannot be read or is no regular file (a FIFO would block the open)
    // is named in the alert before anything is made.
    const int probe = yFileStream::OpenRegular(path);
    if (probe < 0) {
        AppAlert("doc_cannot_open", path);
        return -1;
    }
    ::close(probe);
    kaDocumentController* c = LoadDocumentResources();
    if (!c) return -1;
    ConnectDevices(c);
    kaDocument& d = *c->Document();
    long version = 0;
    // The first try passes false, and an older file may then answer khDoUpgradeDocumentVersion
    // instead of loading. The user is asked, and a yes leads to a second Load with true.
    long err = d.Load(path, false, &version);
    if (err == khDoUpgradeDocumentVersion) {
        uDialogOptions options(0, "h_do_upgrade_document_version", "h_do_upgrade_document_version2");
        options.ok_title = "dialog_yes";
        options.cancel_title = "dialog_no";
        if (alert_options(options) == 1) {
            // The second try starts from a fresh controller, so nothing from the first Load is
            // carried over. The reference d dies here, which is why doc is taken anew from c
            // further down. If the user declines, err keeps its value and the common failure path
            // closes the document without another alert.
            CloseDocument(c);
            c = LoadDocumentResources();
            if (!c) return -1;
            ConnectDevices(c);
            err = c->Document()->Load(path, true, &version);
        }
    } else if (err == khCantReadDocVersion) {
        AppAlert("h_cant_read_doc_version", path);
    } else if (err != 0) {
        // The comparison and the test for NUL bytes are joined before the choice is made. A movie
        // that failed with some other error is therefore called "not a document" rather than
        // damaged.
        AppAlert(err == khNotADocument || binary_file(path) ? "doc_not_a_document" : "doc_damaged", path);
    }
    if (err != 0) {
        // LoadFailure belongs to the document, so it is read before CloseDocument.
        yTraceNote("kaApp::OpenDocument - '%s' not opened (%ld): %s\n", path, err,
                   c->Document()->LoadFailure().empty() ? "no cause given" : c->Document()->LoadFailure().c_str());
        CloseDocument(c);
        return -1;
    }
    kaDocument& doc = *c->Document();
    // The document's own window is the foremost one from here.
    alert_parent_ = 0;
    OpenMainWindow(c);
    AddRecentFile(path);
    // Load has set version to that of the file. Positions are converted just for files older than
    // the current version, and scaling is taken as on when there is no preferences page.
    if (doc.FirstPlayer() && version < doc.CurrentVersion()) {
        yRecord* page = nullptr;
        LoadAdvancedPrefs(&page);
        doc.FirstPlayer()->ConvertPositions(*doc.FirstPlayer(), int32_t(version), page ? page->AsBool(kaPrefScaleVideo, true) : true);
    }
    if (WindowManager() && c->MainWindowID()) WindowManager()->SetWindowDocumentInfo(c->MainWindowID(), path);
    // Comes after OpenMainWindow, so the document's own window is there before its editors.
    ReopenEditors(c);
    return 0;
}

void kaApp::OpenStartupDocument() {
    // Windows are made on the main thread; a window answering an alert asks from its own thread.
    if (WindowManager() && !nws::IsMainThread()) {
        // Once the message is posted this call is finished, and the caller must not expect the
        // document to exist on return.
        auto* msg = new yRecord();
        msg->SetInt32('what', int32_t('stDc'));
        if (yObserverHandler::PostNotification(ObserverID(), msg, 0) == 0) return;
    }
    // No tutorial document ships: said plainly rather than opening an empty document.
    yString path;
    if (Resources().GetResourcePath("startup_media", &path, false) == 0) path += "/default.crvd";
    // If the resource folder was not found the path is empty, and the probe is set to -1 without
    // trying to open anything.
    const int probe = path.Length() ? yFileStream::OpenRegular(path.CString()) : -1;
    if (probe < 0) {
        AppAlert("tutorial_doc_missing", "tutorial_doc_missing_body");
        return;
    }
    ::close(probe);
    kaDocumentController* c = NewDocument();
    if (!c) return;
    kaDocument& d = *c->Document();
    long version = 0;
    // Passing true here skips the upgrade question that OpenDocument asks.
    if (d.Load(path.CString(), true, &version) != 0) {
        CloseDocument(c);
        return;
    }
    d.SetFilePath("");
    d.SetDisplayName(uPatois::Default()->Lookup("tutorial_doc_name"));
    OpenMainWindow(c);
    if (d.FirstPlayer() && version < d.CurrentVersion()) {
        yRecord* page = nullptr;
        LoadAdvancedPrefs(&page);
        d.FirstPlayer()->ConvertPositions(*d.FirstPlayer(), int32_t(version), page ? page->AsBool(kaPrefScaleVideo, true) : true);
    }
    // If no asset has this name the id is not positive. The GPU check and its alert still run, but
    // no capture shots are made.
    CheckGPUCaptureModes(c, d.Assets()->FindAssetByName("Built-in Audio"));
}

// Walks the window records stored with the document and opens an inspector for each
// "kaseWindowGlass" entry that carries 'runi', the unique name of its shot. Entries whose shot is
// not found are passed over. The record itself goes along to OpenInspector.
void kaApp::ReopenEditors(kaDocumentController* c) {
    if (!c) return;
    const yRecord& windows = c->Document()->OpenWindowsRecord();
    for (unsigned long i = 0; i < windows.ChildCount(); ++i) {
        yRecord* child = windows.Child(i);
        if (std::strcmp(child->XMLTag(""), "kaseWindowGlass") != 0 || !child->ExistsID('runi')) continue;
        const long shot = c->Document()->Assets()->FindAssetByUniqueName(child->AsCString('runi', ""));
        if (shot > 0) OpenInspector(c, int32_t(shot), false, 'norm', child);
    }
}

// Adds the device assets, then applies the capture settings, then shows an alert for each reported
// error with code -2001 or -2003. Other codes pass without an alert.
void kaApp::ConnectDevices(kaDocumentController* c) {
    if (!DevicesEnabled() || IsOtherUserUsingApplication() || !c) return;
    yRecord errors;
    c->Document()->Assets()->AddFactoryAssets(errors);
    ApplyCaptureSettings();
    for (unsigned long i = 0; i < errors.ChildCount(); ++i) {
        const yRecord* e = errors.Child(i);
        const long code = e->AsInt32("error", 0);
        if (code == -2001) {
            uDialogOptions options(0, "dv_bus_problem_header", "dv_bus_problem_body");
            options.HelpButton_Set("hardware", "dv_camera");
            alert_options(options);
        } else if (code == -2003) {
            // A camera that sends neither DV nor HDV, named.
            const std::string body = named_text("dv_format_body", e->AsCString(kkaAssetName, "<unknown>"));
            // body is a named local, so its characters stay valid until the alert has been
            // answered.
            uDialogOptions options(0, "dv_format_header", body.c_str());
            options.HelpButton_Set("hardware", "dv_camera");
            alert_options(options);
        }
    }
}

void kaApp::ApplyCaptureSettings() {
    if (documents_.empty()) return;
    yRecord settings;
    CapturePrefsToDeviceSettings(&ReloadPrefs(), settings);
    // Comparing with the last applied record avoids locking the theaters and setting up the
    // devices again when the preferences have not changed.
    if (last_capture_settings_ && yXML::AreRecordsEqualUsingXMLBuffers(settings, *last_capture_settings_)) return;
    std::vector<neTheater*> locked;
    // Theaters that are null or refuse the lock are left out of the list, so the unlocking loop
    // releases exactly the locks taken here.
    for (kaDocumentController* c : documents_)
        if (neTheater* t = c->Document()->Theater(); t && t->LockWrite() == 0) locked.push_back(t);
    // Applied once, through the first document, while the locked theaters of all open documents
    // are held.
    documents_.front()->Document()->Assets()->ApplyCaptureSettings(settings);
    for (neTheater* t : locked) t->UnlockWrite();
    if (!last_capture_settings_) last_capture_settings_ = new yRecord();
    // A copy is kept because settings is a local. The record is allocated on first use and
    // overwritten after that.
    last_capture_settings_->Copy(settings, true, false);
    ++capture_settings_applied_;
}

// Does two things: warns when the GPU lacks the needed capture modes, and otherwise makes capture
// shots for the asset. After the warning, or when the user has ticked it away, no shots are made.
void kaApp::CheckGPUCaptureModes(kaDocumentController* c, long asset_id) {
    if (!c) return;
    if (!nePlatform::GPU_RequiredCaptureModesAvailable()) {
        if (GetDialogCheckbox("cannot_capture_with_GPU")) return;
        uDialogOptions options('xGPc', "cannot_capture_with_GPU_1", "cannot_capture_with_GPU_2");
        options.checkbox_title = "dialog_do_not_tell_again";
        options.what = 'xGPc';
        alert_options(options);
        return;
    }
    if (asset_id <= 0) return;
    kaDocument& d = *c->Document();
    kaShotUtils::NewCaptureShots(*d.Assets(), asset_id, *d.FirstPlayer(), d.OneQuadAssetID());
}

void kaApp::SetupEditorBackground(kaDocumentController* c) {
    if (!c || !c->EditorPlayer()) return;
    kaEditorPlayer& editor = *c->EditorPlayer();
    neTheater& t = editor.Theater();
    kaAssetManager& assets = *c->Document()->Assets();
    const long checkerboard = assets.FindAssetByUniqueName("private_checkerboard_png");
    kaEventAccessor layer;
    // Stays false if the lock, the container or the layer fails, and the binding at the end is
    // then skipped.
    bool made = false;
    if (t.LockWrite() == 0) {
        if (editor.EnsureBackgroundLayer() == 0) {
            kaEventAccessor container;
            if (container.Set(editor.BackgroundContainer(), &t) == 0) {
                // Hidden while it is being set up; the preference decides its final state below.
                container.SetInvisible(true);
                container.SetSceneID(int32_t(c->Document()->OneQuadAssetID()));
                made = kaEventUtils::FindOrAddLayer(container, layer, 1, true) == 0;
                // Stretched over the frame and 1.2 times past it, so a shot moved in the editor
                // never uncovers an edge. Without respect-aspect or crop the placement does not
                // depend on the picture's size.
                nePositionSettings ps;
                if (made && layer.AssignToPositionSettings(ps) == 0) {
                    ps.SetRespectAspectRatio(false);
                    ps.SetUserScale(yFloatPoint{1.2f, 1.2f});
                    // The picture size is given as 1 by 1 since it has no effect on this
                    // placement.
                    ps.RecalculateActualFromUser(1, 1, OutputAspect(), nullptr);
                }
                // The flag is inverted: a checkerboard preference of true makes the container
                // visible.
                container.SetInvisible(!CheckerboardPref());
            }
        }
        t.UnlockWrite();
    }
    // Binding makes renderers: outside the write lock.
    if (made && checkerboard > 0) editor.SetEventSource(int32_t(checkerboard), layer, editor, 6);
}

// Loads the same list that LoadDocumentResources takes from the titles folder, but without first
// checking that the file exists, so the caller sees the result of the load. No controller or no
// titles folder gives -1.
long kaApp::LoadTitlesFolderDescription(kaDocumentController* c) {
    yString titles;
    if (!c || TitlesFolderPath(titles) != 0) return -1;
    const std::string description = std::string(titles.CString()) + "/description.xml";
    return c->Document()->Assets()->LoadResourceList(description.c_str(), false, titles.CString());
}

// Save takes no path, so the document's path is switched to the target first and put back if
// saving fails. The error from Save is returned, or -1 for missing arguments.
long kaApp::SaveDocumentAs(kaDocumentController* c, const char* path) {
    if (!c || !path || !*path) return -1;
    kaDocument& d = *c->Document();
    yString target;
    d.PathWithExtension(path, target, nullptr);
    // A failed save leaves the path, the recent files and the window as they were.
    const std::string previous = d.FilePath().CString() ? d.FilePath().CString() : "";
    d.SetFilePath(target.CString());
    const long err = d.Save();
    if (err != 0) {
        yTraceNote("kaApp::SaveDocumentAs - '%s' not saved (%ld)\n", target.CString(), err);
        d.SetFilePath(previous.c_str());
        return err;
    }
    if (WindowManager() && c->MainWindowID()) WindowManager()->SetWindowDocumentInfo(c->MainWindowID(), target.CString());
    AddRecentFile(target.CString());
    return 0;
}

// Takes the file's present location from the window and makes it the document's path, so a file
// moved while open is followed. If the window manager has no location to give, nothing changes.
void kaApp::CurrentDocumentLocation(kaDocumentController* c) {
    if (!c || !WindowManager() || !c->MainWindowID()) return;
    yString location;
    if (!WindowManager()->GetWindowCurrentDocumentLocation(c->MainWindowID(), location) || location.IsEmpty()) return;
    kaDocument& d = *c->Document();
    if (d.HasFilePath()) {
        // The old path is read here, before SetFilePath replaces it. The recent files swap old for
        // new just when the document already had a path.
        RemoveRecentFile(d.FilePath().CString());
        AddRecentFile(location.CString());
    }
    d.SetFilePath(location.CString());
}
