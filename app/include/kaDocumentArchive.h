// kaDocumentArchive: one read or one save of a ".crvd" document, the XML form of one record tree.
// The root "document" carries "version", "os" and "original_document_path"; the document base
// and the document add their elements ("output", "open_windows", the state records) and this
// archive writes and reads "assets", the chroma key configurations and "shots". In the file
// assets are named by their unique names ('runi'), never by record ids: writing turns ids into
// names (shots' assets, channels' sources, layers' scenes, filters' images and the asset-reference
// keys), reading binds them back to the ids of this run.
//
// A document is outside input: the stream is capped at kMaxFileSize before it is parsed, one read
// registers at most yXML::kMaxNewNames new attribute names, names, urls, types, paths and texts
// read back as text (TextKeys), shots enter the theater through neTheater::AppendTree (depth and
// size checked), and links and associations, which can only name events outside what the file
// brought, are dropped.
//
// Threads: the thread that opens or saves the document (the main thread). Locks: the theater's
// first, the asset table's inside it, never the other way round.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "yString.h"

class kaAssetManager;
class kaTheaterPlayer;
class neTheater;
class yRecord;
class yStream;
struct yXMLTextKeys;

class kaDocumentArchive {
public:
    static constexpr unsigned long kMaxFileSize = 64ul << 20;
    // CheckVersion's answer for a file whose root element is not a document's.
    static constexpr long kNotADocument = -11203;

    kaDocumentArchive(kaAssetManager& assets, kaTheaterPlayer& player);
    ~kaDocumentArchive();
    kaDocumentArchive(const kaDocumentArchive&) = delete;
    kaDocumentArchive& operator=(const kaDocumentArchive&) = delete;

    // Keys whose int32 values are asset ids: written as the asset's unique name, read back as id.
    void AddAssetReferenceKey(uint32_t key);
    const std::vector<uint32_t>& AssetReferenceKeys() const { return reference_keys_; }

    // Parses the stream into the root record and compares its "version": 0 equal, -11201 newer,
    // missing or below 1, -11202 older; -11203 when the root element is not a document's (an
    // HTML or other XML file); -1 for a stream over kMaxFileSize or a parse error.
    long CheckVersion(yStream& stream, long current_version, const yRecord& kept_text_tags);
    // Assets, chroma key configurations and shots into the live document. 0 or -1.
    long ReadDocument(long current_version);
    // Why CheckVersion or ReadDocument refused the file, in words ("" when nothing was refused).
    const std::string& Failure() const { return failure_; }
    // Writes the root record (its variables and elements), then the assets, chroma key
    // configurations and shots, each copied and written one at a time under its table's read
    // lock (no copy of a whole table is made). 0, or -1 when the stream fails.
    long WriteDocument(yStream& stream, long version);
    // Appends a copy of record as the root's last child named name.
    void AddElement(const char* name, const yRecord& record);
    // The first element of that name (depth first, root included; once read, not below the asset
    // list nor the shot list) copied with its children into into, which keeps its own record id.
    // 0, or -1 when none.
    long FindElement(const char* name, yRecord& into);

    yRecord& Root() { return *root_; }
    const yString& OriginalDocumentPath() const { return original_path_; }
    const yString& CurrentFilePath() const { return current_path_; }
    bool IsForeign() const { return foreign_; }

    // The attribute keys that read back as text whatever their shape (names, urls, types, paths,
    // unique names, title texts, output records' texts).
    static const yXMLTextKeys& TextKeys();
    // Where a media file moved together with its document would be now: the part of path below
    // the folder of original (whole path components only) appended to the folder of current.
    // Foreign paths have '\' turned into '/'. False when path is not below that folder.
    static bool Relocate(const char* path, const char* original, const char* current, bool foreign,
                         yString& out);
    // The names every key of a document is written under (the GUI vocabulary, the engine's,
    // the assets', the outputs' and the application's keys); once, the constructor calls it.
    static void RegisterKeyNames();
    // Removes a variable and keeps the order of the others (a plain removal moves the last one
    // into its place, and a record read from a file would not save back as it was).
    static void RemoveKeepingOrder(yRecord& record, uint32_t id);
    // This system's short name ("linux").
    static const char* OSName();

private:
    // Each reads its element of the root (null when the document has none); ready is applied to
    // each asset and shot (its whole subtree) of a list read in place before it is read.
    long read_assets(yRecord* list, const std::function<void(yRecord&)>& ready);
    void read_chroma_keys(const yRecord* element);
    long read_shots(yRecord* shots, const std::function<void(yRecord&)>& ready);

    kaAssetManager& assets_;
    kaTheaterPlayer& player_;
    yRecord* root_;
    // The elements of root_ read as the asset list and the shot list (null until read).
    yRecord* asset_list_ = nullptr;
    yRecord* shot_list_ = nullptr;
    // Whether the document's own elements are searched for below r.
    bool outside_lists(const yRecord& r) const { return &r != asset_list_ && &r != shot_list_; }
    // Whether r is one of those lists and the document's own element (not found below another):
    // its elements are then read, and made ready, one at a time.
    bool read_in_place(const yRecord* r) const;
    yString original_path_;
    yString current_path_;
    std::string failure_;
    bool foreign_ = false;
    std::vector<uint32_t> reference_keys_;
};
