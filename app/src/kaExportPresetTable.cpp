/*
 * Keeps the encoder export presets as a record tree in a locked table, read from a user's XML file
 * that starts as a copy of the shipped one. Load runs Parse and then Merge, which adds presets
 * from a newer shipped file; edits stay in memory until Save. Edits clear marked_, and the methods
 * that depend on support flags call ensure_marked first to work them out again. PresetByName
 * returns a record inside the tree, so its caller must hold the lock, while GetPresetSettings
 * gives out a copy that can be used without it. WriteSessionDescription uses such a copy to open
 * an output briefly and save the text describing it.
 */
#include "kaExportPresetTable.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foFiles.h"
#include "foMediaRecord.h"
#include "foMovie.h"
#include "foOutputAccessor.h"
#include "uPatois.h"
#include "uResources.h"
#include "yFSPath.h"
#include "yFileStream.h"
#include "yOS.h"
#include "yRecord.h"
#include "ySaveStream.h"
#include "yTrace.h"
#include "yXML.h"
#include "kaRecordCodes.h"

namespace {

// This flag sits on a preset and is worked out again by mark_supported. The next two sit on the
// list and hold the record id of the preset last added or removed.
constexpr uint32_t kSupported = 'kBPs';
constexpr uint32_t kNewPreset = 'hPr+';
constexpr uint32_t kDeletedPreset = 'hPr-';

// The settings child of a preset, when it names a format.
const yRecord* settings_of(const yRecord& preset) {
    const yRecord* settings = preset.ChildCount() ? preset.Child(0) : nullptr;
    return settings && settings->AsCString("format") ? settings : nullptr;
}

// PresetByName returns only presets that pass this test, which is why its callers may use
// settings_of without a null check. A preset added without settings fails it until it has some.
bool usable(const yRecord& preset) {
    return preset.AsCString("name") && same(preset.AsCString("type"), "encoder") && settings_of(preset);
}

// A presets file into a free record: the size is checked before anything is parsed.
long read_presets_file(const char* path, yRecord& into) {
    if (yFileStream::FileSize(path) > int64_t(kaExportPresetTable::kMaxFileSize)) {
        yTraceNote("kaExportPresetTable -- %s is larger than %lu bytes\n", path, kaExportPresetTable::kMaxFileSize);
        return -2;
    }
    yFileStream file(path, 5);
    if (file.Open() != 0) return -1;
    std::string bytes;
    std::vector<char> chunk(65536);
    for (;;) {
        unsigned long got = 0;
        long r = file.Read(chunk.data(), chunk.size(), &got);
        // Appended before the result is looked at, so bytes delivered together with the end of the
        // file are kept.
        bytes.append(chunk.data(), got);
        // The file may grow after the first size check, so the limit is applied again to what was
        // really read. At most one chunk of 65536 bytes is held beyond it.
        if (bytes.size() > kaExportPresetTable::kMaxFileSize) {
            yTraceNote("kaExportPresetTable -- %s grew beyond %lu bytes\n", path, kaExportPresetTable::kMaxFileSize);
            return -2;
        }
        // This result ends the loop normally; any other nonzero result gives the file up.
        if (r == -12) break;
        if (r != 0) return -1;
    }
    file.Close();
    // An empty file is an error, so Load sets it aside like a damaged one.
    if (bytes.empty()) return -1;
    return yXML::ParseBuffer(yXML::kAttributes, &into, bytes.data(), long(bytes.size()));
}

// The bounds of a user file: the tag, the preset count and the name lengths.
long check_presets(const yRecord& list, const char* path) {
    if (!same(list.XMLTag(), "preset_list")) {
        yTraceNote("kaExportPresetTable -- %s is not a preset list\n", path);
        return -1;
    }
    if (list.ChildCount() > kaExportPresetTable::kMaxPresets) {
        yTraceNote("kaExportPresetTable -- %s holds more than %lu presets\n", path, kaExportPresetTable::kMaxPresets);
        return -1;
    }
    yRecordIterator it(list);
    for (it.Init(); it(); it.Next()) {
        const char* name = it()->AsCString("name");
        // The length is in bytes, not characters. A preset without a name passes here and is left
        // out later by usable().
        if (name && std::strlen(name) > kaExportPresetTable::kMaxNameLength) {
            yTraceNote("kaExportPresetTable -- %s names a preset with more than %lu bytes\n", path,
                       kaExportPresetTable::kMaxNameLength);
            return -1;
        }
    }
    return 0;
}

// A copy of a tree with no record ids, so that it can enter any table (also the one it came from).
// The depth is bounded like the XML reader's.
long copy_tree(const yRecord& from, yRecord& into, long depth = 0) {
    if (depth > yXML::kMaxDepth) return -1;
    long err = into.Copy(from, false, false);
    yRecordIterator it(from);
    for (it.Init(); err == 0 && it(); it.Next()) {
        auto* child = new yRecord();
        err = copy_tree(*it(), *child, depth + 1);
        // Once added, the child belongs to its new parent; it is deleted here only when the copy
        // or the adding failed.
        if (err == 0 && into.AddChild(child) < 0) err = -1;
        if (err != 0) delete child;
    }
    return err;
}

// Guards the pointer only; the table's contents have their own lock. A pointer from Default() is
// good until DestroyDefault.
std::mutex g_default_lock;
kaExportPresetTable* g_default = nullptr;

}  // namespace

kaExportPresetTable::kaExportPresetTable()
    : yTable("export presets", 0), user_file_name_(kUserFileName), shipped_file_name_(kShippedFileName) {
    yAutoCriticalWrite hold(&Lock());
    // The same tag that check_presets asks for in a file.
    root()->SetXMLTag("preset_list");
}

kaExportPresetTable::~kaExportPresetTable() = default;

kaExportPresetTable* kaExportPresetTable::Default() {
    std::lock_guard<std::mutex> hold(g_default_lock);
    if (!g_default) g_default = new kaExportPresetTable();
    return g_default;
}

void kaExportPresetTable::DestroyDefault() {
    std::lock_guard<std::mutex> hold(g_default_lock);
    delete g_default;
    g_default = nullptr;
}

void kaExportPresetTable::SetUserFileName(const char* name) {
    // user_path joins the name to the data folder, so it must be a plain file name. A null, empty
    // or slashed name is ignored and the old one stays.
    if (name && *name && !std::strchr(name, '/')) user_file_name_ = name;
}

yRecord* kaExportPresetTable::root() { return GetRecord(RootID()); }

long kaExportPresetTable::user_path(yString& out) {
    yFSPath folder;
    long err = uResources::GetDataDirectory(folder, kDomainUser);
    if (err != 0) return err;
    folder.GoChild(user_file_name_.CString());
    out = folder.CString();
    return 0;
}

// An error on the way returns before Commit. A null source means that no shipped file was found.
long kaExportPresetTable::copy_shipped_to_user(const char* shipped, const char* user) {
    if (!shipped) return -1;
    yFileStream source(shipped, 5);
    if (source.Open() != 0) return -1;
    ySaveStream target(user);
    if (target.Open() != 0) return -1;
    long err = yStream::BulkWriteAll(target, source, 4096);
    if (err != 0) return err;
    return target.Commit();
}

long kaExportPresetTable::Load(uResources& resources) {
    yString user;
    long err = user_path(user);
    if (err != 0) return err;
    yString shipped;
    bool has_shipped = resources.GetResourcePath(shipped_file_name_.CString(), &shipped, false) == 0;
    const char* shipped_path = has_shipped ? shipped.CString() : nullptr;

    // First run: the user file starts as a copy of the shipped one, and without a shipped one
    // loading fails.
    if (!yFileStream::Exists(user.CString())) {
        err = copy_shipped_to_user(shipped_path, user.CString());
        if (err != 0) return err;
    }
    // Any failure of Parse leads here, not just broken XML: too large a file, too many presets or
    // too long a name count too.
    if (Parse(user.CString()) != 0) {
        // Kept for the user before the shipped copy takes its place.
        std::string damaged = std::string(user.CString()) + ".damaged";
        // If the rename fails, loading stops, because the copy below would overwrite the user's
        // presets. On POSIX systems rename replaces an earlier file of that name, so only the
        // latest damaged one is kept.
        if (std::rename(user.CString(), damaged.c_str()) != 0) {
            yTraceNote("kaExportPresetTable::Load -- cannot keep the damaged %s\n", user.CString());
            return -1;
        }
        yTraceNote("kaExportPresetTable::Load -- damaged presets kept as %s\n", damaged.c_str());
        err = copy_shipped_to_user(shipped_path, user.CString());
        if (err != 0) return err;
        // No merge is needed, as this file is the shipped one itself.
        return Parse(user.CString());
    }
    return has_shipped ? Merge(shipped_path) : 0;
}

// Reads and checks into a separate record before taking the lock, so a bad file leaves the present
// list as it was.
long kaExportPresetTable::Parse(const char* path) {
    yRecord parsed;
    long err = read_presets_file(path, parsed);
    if (err != 0) return err;
    err = check_presets(parsed, path);
    if (err != 0) return err;
    yAutoCriticalWrite hold(&Lock());
    if (!hold.Locked()) return -1;
    yRecord* list = root();
    list->MakeEmpty();
    list->Copy(parsed, true, false);
    // A file without a version leaves version_ at its former value.
    if (parsed.ExistsName("version")) version_ = parsed.AsInt32("version", 1);
    marked_ = false;
    return 0;
}

// Adds only what is new since the user's version. With version_ 3 and a shipped version of 5,
// presets with merge_version 4 or 5 come in, while those with 3 or none are passed over; an older
// preset the user has deleted therefore does not return.
long kaExportPresetTable::Merge(const char* shipped_path) {
    yRecord shipped;
    if (!shipped_path || read_presets_file(shipped_path, shipped) != 0) return -1;
    long shipped_version = shipped.AsInt32("version", 1);
    yAutoCriticalWrite hold(&Lock());
    if (!hold.Locked()) return -1;
    if (shipped_version <= version_) return 0;
    yRecord* list = root();
    yRecordIterator it(shipped);
    for (it.Init(); it(); it.Next()) {
        const yRecord& preset = *it();
        int32_t since = preset.AsInt32("merge_version", 0);
        const char* name = preset.AsCString("name");
        // A usable preset that already has the name wins over the shipped one, so the user's
        // changes are kept.
        if (since == 0 || since <= version_ || !name || std::strlen(name) > kMaxNameLength || PresetByName(name))
            continue;
        if (list->ChildCount() >= kMaxPresets) break;
        // A copy is added because the original belongs to the local tree, which goes away at the
        // end of this method.
        auto* copy = new yRecord();
        if (copy_tree(preset, *copy) != 0 || list->AddChild(copy) < 0) delete copy;
    }
    version_ = shipped_version;
    // Save writes the list and not the field, so the version is stored in both; otherwise the next
    // Load would merge the same presets again.
    list->SetInt32("version", int32_t(shipped_version));
    marked_ = false;
    // Takes the write lock again on the thread that already holds it here.
    ensure_marked();
    return 0;
}

long kaExportPresetTable::Save() {
    yString path;
    long err = user_path(path);
    if (err != 0) return err;
    // A read lock is enough, as the list is only written out; edits need the write lock and wait.
    yAutoCriticalRead hold(&Lock());
    yRecord* list = root();
    if (!list) return -1;
    return yXML::WriteFile(yXML::kAttributes | yXML::kIndent, list, path.CString(), "\n", 0);
}

// Takes no lock itself: the caller holds one for as long as it uses the result. When names repeat,
// the first usable preset wins.
yRecord* kaExportPresetTable::PresetByName(const char* name) {
    yRecord* list = name ? root() : nullptr;
    if (!list) return nullptr;
    yRecordIterator it(*list);
    for (it.Init(); it(); it.Next()) {
        yRecord* preset = it();
        if (same(preset->AsCString("name"), name) && usable(*preset)) return preset;
    }
    return nullptr;
}

long kaExportPresetTable::FormatOfPreset(const char* name, yString& out) {
    yAutoCriticalRead hold(&Lock());
    yRecord* preset = PresetByName(name);
    if (!preset) return -1;
    out = settings_of(*preset)->AsCString("format");
    return 0;
}

long kaExportPresetTable::GetPresetSettings(const char* name, yRecord& out) {
    yAutoCriticalRead hold(&Lock());
    yRecord* preset = PresetByName(name);
    if (!preset) return -1;
    return copy_tree(*settings_of(*preset), out);
}

long kaExportPresetTable::SetPresetSettings(const char* name, const yRecord& settings) {
    yAutoCriticalWrite hold(&Lock());
    if (!hold.Locked()) return -1;
    yRecord* preset = PresetByName(name);
    if (!preset) return -1;
    // The child exists because PresetByName returns only presets with settings.
    long err = copy_tree(settings, *preset->Child(0));
    // Cleared whatever the copy returned, since a failed one may already have changed the
    // settings.
    marked_ = false;
    return err;
}

// Does not look for an equal name: a second preset of the same name is added, and PresetByName
// goes on finding the first usable one.
long kaExportPresetTable::AddPreset(const char* name, const yRecord* settings, unsigned long* out_index) {
    if (!name || std::strlen(name) > kMaxNameLength) return -1;
    yAutoCriticalWrite hold(&Lock());
    yRecord* list = hold.Locked() ? root() : nullptr;
    if (!list || list->ChildCount() >= kMaxPresets) return -1;
    auto* preset = new yRecord("preset");
    preset->SetCString("name", name);
    preset->SetCString("type", "encoder");
    // A provisional value: if the preset has settings, the next ensure_marked replaces it with the
    // real answer.
    preset->SetBool(kSupported, true);
    if (settings) {
        auto* copy = new yRecord();
        if (copy_tree(*settings, *copy) != 0 || preset->AddChild(copy) < 0) {
            // The copy has not joined the preset at this point, so each is deleted on its own.
            delete copy;
            delete preset;
            return -1;
        }
    }
    long id = InsertRecord(preset);
    if (id < 0) {
        delete preset;
        return -1;
    }
    list->SetInt32(kNewPreset, int32_t(id));
    // Counts on InsertRecord having put the preset last in the list.
    if (out_index) *out_index = list->ChildCount() - 1;
    marked_ = false;
    return 0;
}

long kaExportPresetTable::RemovePreset(const char* name) {
    yAutoCriticalWrite hold(&Lock());
    yRecord* list = hold.Locked() && name ? root() : nullptr;
    if (!list) return -1;
    yRecordIterator it(*list);
    for (it.Init(); it(); it.Next()) {
        yRecord* preset = it();
        // Compares the name alone, so a preset without settings can be removed as well.
        if (!same(preset->AsCString("name"), name)) continue;
        // The id is read while the record still exists. The method returns right after the
        // removal, so the iterator is not used on the changed list.
        int32_t id = preset->RecordID();
        list->SetInt32(kDeletedPreset, id);
        RemoveRecord(id);
        marked_ = false;
        return 0;
    }
    return -1;
}

// Callers run this before taking their read lock, because it needs the write lock. marked_ is
// tested under that lock, so two threads do not both do the work.
void kaExportPresetTable::ensure_marked() {
    yAutoCriticalWrite hold(&Lock());
    if (!hold.Locked() || marked_) return;
    yRecord* list = root();
    // Goes first, so that presets for another system do not add to the format count.
    remove_other_os_presets(*list);
    mark_supported(*list);
    marked_ = true;
}

// Counts distinct formats, not presets: three supported presets in two formats give 2. Presets
// without settings keep the flag they have, but usable() hides them.
void kaExportPresetTable::mark_supported(yRecord& list) {
    std::set<uint32_t> formats;
    yRecordIterator it(list);
    for (it.Init(); it(); it.Next()) {
        yRecord* preset = it();
        const yRecord* settings = settings_of(*preset);
        if (!settings) continue;
        const char* format = settings->AsCString("format");
        uint32_t id = 0;
        // A format unknown to the library cannot be written, so the preset is marked without
        // asking further.
        if (foFiles::GetFormatID(format, &id) != 0) {
            preset->SetBool(kSupported, false);
            continue;
        }
        bool supported = foFiles::IsOutputSupported(format, *settings);
        preset->SetBool(kSupported, supported);
        if (supported) formats.insert(id);
    }
    supported_formats_ = long(formats.size());
}

void kaExportPresetTable::remove_other_os_presets(yRecord& list) {
    char os[16] = {};
    yOS::GetShortName(os);
    yRecordIterator it(list);
    // Runs from the end and steps back before each removal, so the iterator does not stand on a
    // record that is gone. A preset without only_for_os stays on all systems.
    for (it.InitAtEnd(); it();) {
        yRecord* preset = it();
        it.Previous();   // before the preset may go
        const char* only = preset->AsCString("only_for_os");
        if (only && !same(only, os)) RemoveRecord(preset->RecordID());
    }
}

long kaExportPresetTable::FirstSupportedPreset(yString& out) {
    ensure_marked();
    yAutoCriticalRead hold(&Lock());
    yRecord* list = root();
    yRecordIterator it(*list);
    for (it.Init(); it(); it.Next()) {
        const yRecord* preset = it();
        if (usable(*preset) && preset->AsBool(kSupported, false)) {
            out = preset->AsCString("name", "None");
            return 0;
        }
    }
    return -1;
}

void kaExportPresetTable::BuildPresetMenu(yRecord& menu, bool show_formats) {
    ensure_marked();
    yAutoCriticalRead hold(&Lock());
    yRecord* list = root();
    // The format is added to titles only when it tells entries apart, that is, with at least two
    // supported formats.
    bool with_format = show_formats && supported_formats_ > 1;
    int32_t index = 0;
    yRecordIterator it(*list);
    for (it.Init(); it(); it.Next()) {
        const yRecord* preset = it();
        if (!usable(*preset) || !preset->AsBool(kSupported, false)) continue;
        const char* name = preset->AsCString("name");
        auto* item = new yRecord();
        if (with_format) {
            yString title;
            title.sprintf("%s (%s)", localize(name), settings_of(*preset)->AsCString("format"));
            item->SetCString(kTitle, title.CString());
        } else {
            item->SetCString(kTitle, name);
        }
        // The command carries the name as stored, which PresetByName can look up; the title may be
        // localized.
        item->SetCString(kCommand, name);
        // Numbers only the presets shown: if the second of three is hidden, the third gets index
        // 1, so this is no position in the list.
        item->SetInt32("idx", index++);
        if (menu.AddChild(item) < 0) delete item;
    }
}

// The caller must release the interface it gets. Null means an unknown preset or a format without
// an interface, and in the second case the settings are already filled in.
foXIMovieFile* kaExportPresetTable::PresetSettingsAndInterface(const char* name, yRecord& out) {
    if (GetPresetSettings(name, out) != 0) return nullptr;
    foXIMovieFile* format = nullptr;
    if (foFiles::GetMovieFileInterface(out.AsCString("format"), &format) != 0) return nullptr;
    return format;
}

long kaExportPresetTable::PresetBitRate(const char* name, long* value) {
    yRecord settings;
    foXIMovieFile* format = PresetSettingsAndInterface(name, settings);
    if (!format) return -1;
    long err = format->SettingsBitRate(settings, value);
    format->Release();
    return err;
}

long kaExportPresetTable::DescribePreset(const char* name, yString& out) {
    yRecord settings;
    foXIMovieFile* format = PresetSettingsAndInterface(name, settings);
    if (!format) return -1;
    long err = format->SettingsSummary(settings, out, localize);
    format->Release();
    return err;
}

bool kaExportPresetTable::FindMediaOfType(const char* name, int32_t type, foMediaRecord& out) {
    yAutoCriticalRead hold(&Lock());
    yRecord* preset = PresetByName(name);
    // The name is looked up first, and an unknown one ends the test before settings_of is reached.
    return preset && foMediaRecord::FindFirstByType(*settings_of(*preset), type, out) == 0;
}

// Null passes, as there is nothing to write. Bytes are read as unsigned, so those from 0x80 up, as
// in UTF-8 text, pass and are not taken for controls.
bool kaExportPresetTable::IsCleanURLPart(const char* text) {
    if (!text) return true;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p <= ' ' || *p == 0x7f) return false;
    return true;
}

// Accepts text that is not empty, keeps to the size limit and ends in a line feed. Carriage
// returns and line feeds are allowed inside, but a tab is refused like other controls.
bool kaExportPresetTable::IsWritableDescription(const char* text) {
    const size_t size = text ? std::strlen(text) : 0;
    // The zero test comes first, so that text[size - 1] is read only when there is a last byte.
    if (size == 0 || size > kMaxDescriptionSize || text[size - 1] != '\n') return false;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < ' ' && c != '\r' && c != '\n') || c == 0x7f) return false;
    }
    return true;
}

// Builds a movie from the preset, opens a copy of the destination just long enough to ask for its
// description, closes and releases everything, and only then touches the file. A failure before
// that point leaves the file at the path alone.
long kaExportPresetTable::WriteSessionDescription(const char* path, const char* preset_name,
                                                  const yRecord& destination) {
    // Only outputs described by a file: an announced stream's description would need the server.
    foOutputAccessor target(const_cast<yRecord*>(&destination));
    const int32_t transport = target.StreamingTransport();
    if (!path || !*path || (transport != fo_transport_sdp_unicast && transport != fo_transport_sdp_multicast)) return -1;
    // Document text goes into the description's lines: no blanks, no controls.
    if (!IsCleanURLPart(target.URL()) || !IsCleanURLPart(target.LocationOnServer())) return -1;
    yRecord settings;
    if (GetPresetSettings(preset_name, settings) != 0) return -1;
    foMovie* movie = nullptr;
    if (foFiles::CreateMovieWithName(&movie, settings.AsCString("format")) != 0 || !movie) return -1;
    // A movie that cannot describe itself gets no output opened.
    foXINetworkPush* push = nullptr;
    if (movie->QueryInterface(foXINetworkPush::XID(), reinterpret_cast<void**>(&push)) != 0 || !push) {
        movie->Release();
        return -1;
    }

    std::vector<foStream*> streams;
    yRecordIterator it(settings);
    for (it.Init(); it(); it.Next()) {
        foMediaRecord media(*it());
        foStream* stream = nullptr;
        // Disabled media and media the movie refuses are passed over; one stream is enough to go
        // on.
        if (media.IsEnabled() && movie->CreateWriteStream(media, &stream) == 0 && stream) streams.push_back(stream);
    }
    yString text;
    long result = -1;
    if (!streams.empty()) {
        yRecord outputs;
        auto* output = new yRecord();
        // The destination is const and the output must be enabled to be opened, so the change is
        // made on a copy.
        copy_tree(destination, *output);
        outputs.AddChild(output);
        foOutputAccessor opened(output);
        opened.SetOutputEnabled(true);
        if (movie->BeginWritingFromDestination(outputs, nullptr, &settings) == 0) {
            // Only a successful opening can change the result from -1, and it is checked after the
            // releases, so both outcomes give back the same objects.
            result = push->SessionDescription(text);
            // Close what was opened.
            movie->UpdateOutput(opened, nullptr, &settings, fo_output_update_remove);
        }
    }
    push->Release();
    for (foStream* stream : streams) stream->Release();
    movie->Release();
    if (result != 0 || !IsWritableDescription(text.CString())) return -1;

    ySaveStream file(path);
    if (file.Open() != 0) return -1;
    const unsigned long size = std::strlen(text.CString());
    unsigned long done = 0;
    // A short write counts as a failure too, so that a cut-off description is not committed.
    if (file.Write(text.CString(), size, &done) != 0 || done != size) {
        file.Abort();
        return -1;
    }
    return file.Commit() == 0 ? 0 : -1;
}

long kaExportPresetTable::Version() {
    yAutoCriticalRead hold(&Lock());
    return version_;
}

long kaExportPresetTable::SupportedFormatCount() {
    ensure_marked();
    yAutoCriticalRead hold(&Lock());
    return supported_formats_;
}

// Counts the whole list, including presets that are unusable or unsupported, so it can exceed the
// number of menu items.
unsigned long kaExportPresetTable::PresetCount() {
    yAutoCriticalRead hold(&Lock());
    return root()->ChildCount();
}
