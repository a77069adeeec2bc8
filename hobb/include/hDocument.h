// hDocument: the document base. Owns what every document of the program has: the table
// "hDocument" (the modified and display-name records), the engine's theater (1,000,000 units a
// second), two theater players over it, the asset manager, the scene list, the transition data
// record, the legacy output record and the open-windows record. Loads and saves the document
// file through kaDocumentArchive, refuses files newer than CurrentVersion (-11201) and upgrades
// older ones step by step when the caller allows it (-11202 otherwise).
//
// Saving writes through ySaveStream: a temporary file beside the target, renamed over it only
// when everything was written. A failed save returns its error, leaves the old file whole and the
// document modified.
//
// Threads: load and save run on the main thread. Lock order: theater, asset table, this
// document's table. The table lock guards the modified and name records. ReadAppState and
// WriteAppState are called without it and take it themselves around the table's records, so that
// what they need of the asset table (filter image names) is never asked for inside it.
#pragma once
#include <cstdint>
#include <string>

#include "yString.h"

class kaAssetManager;
class kaDocumentArchive;
class kaSceneList;
class kaTheaterPlayer;
class neBufferGroup;
class neRendererFactory;
class neTheater;
class yCritical;
class yRecord;
class yStream;
class yTable;

enum : long {
    khCantReadDocVersion = -11201,      // "h_cant_read_doc_version": newer than understood, or no version
    khDoUpgradeDocumentVersion = -11202, // "h_do_upgrade_document_version": older, upgrade not allowed
    khNotADocument = -11203              // the root element is not a document's: another kind of file
};

class hDocument {
public:
    hDocument();
    virtual ~hDocument();
    hDocument(const hDocument&) = delete;
    hDocument& operator=(const hDocument&) = delete;

    // Asset manager, scene list, theater and both players. 0.
    virtual long Init(neBufferGroup* video_group, neRendererFactory* factory, float aspect);
    virtual const char* DocumentType() = 0;
    // Adds the asset-reference keys of the document type to the archive ('nuBD').
    virtual void AddAssetIDKeys(kaDocumentArchive& archive);
    virtual long CurrentVersion() = 0;
    // Called with no lock held (see above).
    virtual long ReadAppState(kaDocumentArchive& archive) { return 0; }
    virtual long WriteAppState(kaDocumentArchive& archive) { return 0; }
    // Names of the elements whose text the archive keeps when reading; empty by default.
    virtual void KeptTextTags(yRecord& out) {}
    // Runs the steps from version up to 4 in order; the first non-zero result stops it.
    virtual long UpgradeFrom(yRecord& root, long version);
    virtual long Upgrade1To2(yRecord& root);
    virtual long Upgrade2To3(yRecord& root);
    virtual long Upgrade3To4(yRecord& root);

    // Reads the file. allow_upgrade is the caller's answer to the upgrade question. version
    // (may be null) receives the file's version. 0; -11201, -11202, the stream's or parser's
    // error, or -1 when assets or shots are missing. After a failure the document may hold part
    // of the file and is discarded by its caller.
    long Load(const char* path, bool allow_upgrade, long* version);
    // The same from any stream (its Name() counts as the file's path).
    long LoadStream(yStream& stream, bool allow_upgrade, long* version);
    // Writes the file at the file path. -1 without a path; else the stream's or writer's error
    // (old file whole, document still modified), or 0 (document no longer modified).
    long Save();
    // The errno behind the last Save's failure (ENOSPC for a full disk), 0 when it was not a
    // system call's (or the save succeeded).
    int LastSaveError() const { return save_error_; }
    // Why the last Load refused the file, in words ("" after a load that succeeded).
    const std::string& LoadFailure() const { return load_failure_; }
    // The whole document into a stream; the modified flag is not touched.
    long SaveToStream(yStream& stream);

    void SetModified(bool modified);
    bool IsModified();
    void SetDisplayName(const char* name);
    void DisplayName(yString& out);
    void SetFilePath(const char* path);
    bool HasFilePath() const { return !file_path_.IsEmpty(); }
    const yString& FilePath() const { return file_path_; }
    // Copies path to out; appends "." and the extension (the document type when null) unless the
    // path already ends in exactly that extension (true when appended).
    bool PathWithExtension(const char* path, yString& out, const char* extension);
    long OneQuadAssetID();
    void CopyRecordToArchive(kaDocumentArchive& archive, int32_t record_id, const char* tag);
    bool IsLoaded() const { return loaded_; }

    yTable& Table() { return *table_; }
    // Record ids of the modified record ('valu') and the display name record ('hPNm').
    int32_t ModifiedRecordID() const { return modified_record_; }
    int32_t NameRecordID() const { return name_record_; }
    kaTheaterPlayer* FirstPlayer() { return first_player_; }
    kaTheaterPlayer* SecondPlayer() { return second_player_; }
    neTheater* Theater() { return theater_; }
    kaAssetManager* Assets() { return assets_; }
    kaSceneList* SceneList() { return scenes_; }
    neBufferGroup* VideoGroup() { return video_group_; }
    yRecord& GuardedRecord() { return *guarded_record_; }
    yCritical* GuardedLock() { return guarded_lock_; }
    yRecord& TransitionRecord() { return *transition_record_; }
    const yString& PresetName() const { return preset_name_; }
    void SetPresetName(const char* name) { preset_name_ = name; }
    yRecord& LegacyOutputRecord() { return *legacy_output_; }
    yRecord& OpenWindowsRecord() { return *open_windows_; }

protected:
    // The file's stream as Save writes it (a seam: a test type may wrap it). SaveToStream's result.
    virtual long WriteFileStream(yStream& file) { return SaveToStream(file); }

private:
    yTable* table_ = nullptr;
    kaTheaterPlayer* first_player_ = nullptr;
    kaTheaterPlayer* second_player_ = nullptr;
    neTheater* theater_ = nullptr;
    kaAssetManager* assets_ = nullptr;
    kaSceneList* scenes_ = nullptr;
    neBufferGroup* video_group_ = nullptr;
    yCritical* guarded_lock_ = nullptr;
    yRecord* guarded_record_ = nullptr;
    yRecord* transition_record_ = nullptr;
    yString preset_name_;
    yRecord* legacy_output_ = nullptr;
    yRecord* open_windows_ = nullptr;
    yString file_path_;
    bool modified_ = false;
    int save_error_ = 0;
    std::string load_failure_;
    int32_t name_record_ = 0;
    int32_t modified_record_ = 0;
    bool loaded_ = false;
    long untitled_number_ = -1;
};
