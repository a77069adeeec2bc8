// Lock order: the theater, the asset table, then this document's table.
#include "hDocument.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kaAssetManager.h"
#include "kaDocumentArchive.h"
#include "kaSceneList.h"
#include "kaTheaterPlayer.h"
#include "neBuffer.h"
#include "neKeys.h"
#include "neMotionSettings.h"
#include "nePositionSettings.h"
#include "neTheater.h"
#include "yCritical.h"
#include "yCriticalRW.h"
#include "yFSPath.h"
#include "yFileStream.h"
#include "yRecord.h"
#include "ySaveStream.h"
#include "yStringID.h"
#include "yTable.h"

namespace {

constexpr uint32_t kValueCode = 'valu';
constexpr uint32_t kDisplayName = 'hPNm';

// One counter for the documents of the whole process; atomic, so two documents that ask for a name
// at the same moment get different numbers. It is incremented before use, so the first number is
// 1.
std::atomic<long> g_untitled{0};

}  // namespace

// Puts two child records under the table's root, one for the modified flag and one for the display
// name. Their ids are kept rather than pointers, so each later access looks the record up again
// under the table's lock.
hDocument::hDocument()
    : table_(new yTable("hDocument", 0)),
      transition_record_(new yRecord("transition_data")),
      legacy_output_(new yRecord()),
      open_windows_(new yRecord()) {
    yAutoCriticalWrite lock(&table_->Lock());
    yRecord* root = table_->GetRecord(table_->RootID());
    auto* modified = new yRecord();
    auto* name = new yRecord();
    // A positive result means the table has taken the record over and given it an id. Otherwise
    // the record is still ours and is deleted here.
    if (root && root->AddChild(modified) > 0) modified_record_ = modified->RecordID();
    else delete modified;
    if (root && root->AddChild(name) > 0) name_record_ = name->RecordID();
    else delete name;
}

// The order matters: the players were built on references to the theater, the scene list and the
// assets, so they go first. The scene list refers to the assets and goes before them.
hDocument::~hDocument() {
    delete legacy_output_;
    delete open_windows_;
    delete guarded_lock_;
    delete guarded_record_;
    delete first_player_;
    delete second_player_;
    delete theater_;
    delete transition_record_;
    delete scenes_;
    delete assets_;
    if (video_group_) video_group_->Release();
    delete table_;
}

// Must run before LoadStream or SaveToStream, which answer -1 without assets_ and first_player_.
// The assets come first because the scene list and both players are built on them. The reference
// taken on video_group is given back in the destructor; a null group is accepted.
long hDocument::Init(neBufferGroup* video_group, neRendererFactory* factory, float aspect) {
    if (video_group) video_group->AddRef();
    video_group_ = video_group;
    assets_ = new kaAssetManager(factory);
    scenes_ = new kaSceneList(*assets_, video_group);
    assets_->SetBufferGroup(video_group);
    theater_ = new neTheater(1000000);
    first_player_ = new kaTheaterPlayer(*assets_, *theater_, scenes_, aspect);
    second_player_ = new kaTheaterPlayer(*assets_, *theater_, scenes_, aspect);
    guarded_lock_ = yCritical::Factory(1);
    guarded_record_ = new yRecord();
    return 0;
}

void hDocument::AddAssetIDKeys(kaDocumentArchive& archive) { archive.AddAssetReferenceKey(kneBorder); }

// ---------------------------------------------------------------- upgrade

long hDocument::UpgradeFrom(yRecord& root, long version) {
    // Entry i lifts a document from version i + 1 to i + 2. For version 2 the loop starts at step
    // 1, runs Upgrade2To3 and then Upgrade3To4. The first step with a non-zero result ends the
    // chain, and that result is returned.
    long (hDocument::*const steps[])(yRecord&) = {&hDocument::Upgrade1To2, &hDocument::Upgrade2To3,
                                                   &hDocument::Upgrade3To4};
    // A version outside 1 to 3 has no steps here: the tree is left alone and the answer is 0, as
    // for success.
    if (version < 1 || version > 3) return 0;
    long result = 0;
    for (long step = version - 1; step < 3; ++step) {
        result = (this->*steps[step])(root);
        if (result != 0) return result;
    }
    return result;
}

long hDocument::Upgrade1To2(yRecord& root) { return nePositionSettings::Convert_XML_1_to_2(&root); }

long hDocument::Upgrade2To3(yRecord& root) {
    const long result = nePositionSettings::Convert_XML_2_to_3(&root);
    if (result != 0) return result;
    return neMotionSettings::Convert_XML_2_to_3(&root);
}

long hDocument::Upgrade3To4(yRecord& root) {
    if (assets_) kaAssetManager::UpgradeCaptureAssets(root, *assets_);
    return 0;
}

// ---------------------------------------------------------------- load

static_assert(khNotADocument == kaDocumentArchive::kNotADocument);

long hDocument::Load(const char* path, bool allow_upgrade, long* version) {
    if (version) *version = 0;
    load_failure_.clear();
    if (!path || !*path) {
        load_failure_ = "no file was named";
        return -22;
    }
    yFileStream file(path, 5);
    // Cleared first, so that a value left by some earlier call is not taken for the reason this
    // open failed. Still 0 after a failure means the system gave no reason, and the general text
    // is used.
    errno = 0;
    const long err = file.Open();
    if (err != 0) {
        const int why = errno;
        load_failure_ = why == EISDIR ? "it is a folder"
                        : why == EINVAL ? "it is no regular file"
                        : why != 0      ? std::strerror(why)
                                        : "it cannot be opened";
        return err;
    }
    const long result = LoadStream(file, allow_upgrade, version);
    // LoadStream may already have set the path from the stream's own name. The path the caller
    // gave replaces it, but only after a successful load, so a failure at this level leaves
    // file_path_ alone.
    if (result == 0) SetFilePath(path);
    return result;
}

// Runs in fixed stages: check the version, upgrade the tree if needed and allowed, read the
// document, then pick up the extra elements and the app state. An error in the first three returns
// before loaded_ is set, with load_failure_ holding whatever text there is.
long hDocument::LoadStream(yStream& stream, bool allow_upgrade, long* version) {
    if (version) *version = 0;
    load_failure_.clear();
    if (!assets_ || !first_player_) return -1;
    kaDocumentArchive archive(*assets_, *first_player_);
    AddAssetIDKeys(archive);
    yRecord kept;
    KeptTextTags(kept);
    long err = archive.CheckVersion(stream, CurrentVersion(), kept);
    static const uint32_t kVersion = uint32_t(yStringID::ID("version"));
    bool upgraded = false;
    load_failure_ = archive.Failure();
    if (err == khCantReadDocVersion || err == khNotADocument) return err;
    if (err == khDoUpgradeDocumentVersion) {
        // The caller gets khDoUpgradeDocumentVersion back and can tell that an upgrade is needed.
        // *version is still 0 at this point.
        if (!allow_upgrade) return err;
        err = UpgradeFrom(archive.Root(), archive.Root().AsInt32(kVersion, 0));
        upgraded = true;
        if (err != 0) load_failure_ = "its upgrade from version " + std::to_string(archive.Root().AsInt32(kVersion, 0)) + " failed";
    }
    // Set before the error test, so a caller also learns the version when the upgrade failed.
    if (version) *version = archive.Root().AsInt32(kVersion, 0);
    if (err != 0) return err;
    err = archive.ReadDocument(CurrentVersion());
    if (err != 0) {
        load_failure_ = archive.Failure().empty() ? "its content cannot be read" : archive.Failure();
        return err;
    }

    yRecord output;
    if (archive.FindElement("output", output) == 0) {
        static const uint32_t kPreset = uint32_t(yStringID::ID("preset"));
        char buffer[64];
        if (const char* preset = output.AsCString(kPreset, nullptr, &buffer)) preset_name_ = preset;
        // Only the first child of "output" is kept, as the settings that belong to the preset
        // name. SaveToStream writes the two back together.
        if (output.ChildCount() > 0) legacy_output_->Copy(*output.Child(0), true, false);
    }
    archive.FindElement("open_windows", *open_windows_);
    // Not under this table's lock: the state may need the asset table's, which comes first.
    ReadAppState(archive);
    // A stream without a name leaves the document's present path as it is.
    const char* name = stream.Name();
    if (name && *name) file_path_ = name;
    modified_ = !upgraded;   // so that SetModified always writes the record
    // An upgraded document starts out modified, because what is in memory no longer matches what
    // was read. One that needed no upgrade starts unmodified.
    SetModified(upgraded);
    loaded_ = true;
    return 0;
}

// ---------------------------------------------------------------- save

long hDocument::SaveToStream(yStream& stream) {
    if (!assets_ || !first_player_) return -1;
    kaDocumentArchive archive(*assets_, *first_player_);
    AddAssetIDKeys(archive);
    // The element is written only when both settings and preset name are there; with either one
    // empty, "output" is left out.
    if (!legacy_output_->IsEmpty() && !preset_name_.IsEmpty()) {
        static const uint32_t kPreset = uint32_t(yStringID::ID("preset"));
        yRecord output;
        output.SetCString(kPreset, preset_name_.CString());
        // A copy is added, so legacy_output_ keeps its content for the next save. If AddChild
        // refuses the copy it still belongs to us and is deleted.
        auto* settings = yRecord::CopySubtree(*legacy_output_, false);
        if (settings && output.AddChild(settings) < 0) delete settings;
        archive.AddElement("output", output);
    }
    archive.AddElement("open_windows", *open_windows_);
    WriteAppState(archive);
    return archive.WriteDocument(stream, CurrentVersion());
}

// Writes through a ySaveStream and commits only when the writing succeeded; any earlier error
// aborts it. Without a path the answer is -1 and save_error_ stays 0, since no file was tried.
long hDocument::Save() {
    save_error_ = 0;
    if (file_path_.IsEmpty()) return -1;
    ySaveStream file(file_path_.CString());
    long err = file.Open();
    if (err == 0) {
        err = WriteFileStream(file);
        // The stream's own failure flag is asked as well, so that a write error the writer did not
        // return still prevents the commit.
        if (err == 0 && file.Failed()) err = -1;
        if (err != 0) file.Abort();
    }
    if (err == 0) err = file.Commit();
    if (err != 0) {
        save_error_ = file.Error();
        return err;
    }
    // Reached only after a successful commit, so a failed save leaves the document marked as
    // modified.
    SetModified(false);
    return 0;
}

// ---------------------------------------------------------------- state

void hDocument::SetModified(bool modified) {
    // An unchanged value returns before the lock is taken and the record written. LoadStream has
    // to set modified_ to the opposite value first for this reason.
    if (modified_ == modified) return;
    yAutoCriticalWrite lock(&table_->Lock());
    if (yRecord* r = table_->GetRecord(modified_record_)) r->SetBool(kValueCode, modified, 0);
    modified_ = modified;
}

// Reads the table's record, not the modified_ member, and counts a missing record as unmodified.
bool hDocument::IsModified() {
    yAutoCriticalRead lock(&table_->Lock());
    const yRecord* r = table_->GetRecord(modified_record_);
    return r ? r->AsBool(kValueCode, false) : false;
}

void hDocument::SetDisplayName(const char* name) {
    yAutoCriticalWrite lock(&table_->Lock());
    if (yRecord* r = table_->GetRecord(name_record_)) r->SetCString(kDisplayName, name ? name : "");
}

// Tries three sources in order: the name set by SetDisplayName, the file's name without folder and
// extension, and last a numbered "untitled" text.
void hDocument::DisplayName(yString& out) {
    {
        // The inner block ends the read lock before the path is taken apart or the text localized.
        yAutoCriticalRead lock(&table_->Lock());
        const yRecord* r = table_->GetRecord(name_record_);
        if (r && r->ExistsID(kDisplayName)) {
            out = r->AsCString(kDisplayName, "");
            return;
        }
    }
    if (!file_path_.IsEmpty()) {
        yFSPath leaf(yFSPath(file_path_).GetLeaf());
        leaf.StripFileExtension();
        out = leaf.CString();
        return;
    }
    // A negative number means none has been drawn yet. It is drawn on first need and then kept, so
    // the name stays the same from call to call, and documents that have a name or path use up no
    // number.
    if (untitled_number_ < 0) untitled_number_ = ++g_untitled;
    char text[512];
    std::snprintf(text, sizeof text, "%s %ld", kaAssetManager::Localize("document_untitled"), untitled_number_);
    out = text;
}

void hDocument::SetFilePath(const char* path) { file_path_ = path ? path : ""; }

// Returns true when an extension was added. With "abc" wanted, "show" becomes "show.abc", while
// "show.abc" is left alone and gives false. Another extension is kept, not replaced: "show.txt"
// becomes "show.txt.abc". The comparison is case-sensitive, so "show.ABC" gets a second one.
bool hDocument::PathWithExtension(const char* path, yString& out, const char* extension) {
    out = path ? path : "";
    const char* wanted = extension ? extension : DocumentType();
    const char* has = yFSPath::GetExtension(out.CString());
    if (has && *has && !std::strcmp(has, wanted)) return false;
    out += ".";
    out += wanted;
    return true;
}

long hDocument::OneQuadAssetID() {
    if (!assets_) return 0;
    return assets_->FindAssetByUniqueName("one_quad");
}

void hDocument::CopyRecordToArchive(kaDocumentArchive& archive, int32_t record_id, const char* tag) {
    // Held until the archive has taken the record, so that no writer changes it meanwhile. An id
    // without a record adds no element.
    yAutoCriticalRead lock(&table_->Lock());
    if (const yRecord* r = table_->GetRecord(record_id)) archive.AddElement(tag, *r);
}
