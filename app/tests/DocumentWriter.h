// The tests' own writer of ".crvd" documents, current and older versions, as record trees written
// by the foundation's XML writer. Used by the document tests and as the fuzz target's seeds.
// Needs the engine's key names registered (neRegisterKeyNames, the theater does it).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "neKeys.h"
#include "neTheater.h"
#include "yBuffer.h"
#include "yMemoryStream.h"
#include "yRecord.h"
#include "yXML.h"

namespace crvd_write {

struct Asset {
    std::string unique, name, type, url;
    int32_t media_type = 1;
    std::vector<std::pair<std::string, std::string>> texts;   // more attributes, as text
};

struct Shot {
    std::string unique;          // the shot asset's unique name
    std::string source;          // the source asset's unique name ("" none)
    std::vector<uint32_t> media; // one source event per media type
    int32_t z_order = 2;
    int32_t chroma_key = 0;      // 'rcid' of the channel, 0 none
    int32_t link = 0;            // a placeholder below the channel linking to this id, 0 none
    std::string associated;      // 'rass' of the channel, "" none
};

struct Document {
    long version = 4;            // < 0: no version attribute
    std::string os = "linux";
    std::string original;        // original_document_path ("" none)
    std::vector<Asset> assets;
    std::vector<Shot> shots;
    std::vector<int32_t> chroma_keys;   // 'rcid' of each configuration
    bool with_assets = true, with_shots = true;
};

inline void text(yRecord& r, const char* name, const std::string& value) { r.SetCString(name, value.c_str()); }

inline yRecord* child(yRecord& parent, const char* tag) {
    auto* r = new yRecord(tag);
    parent.AddChild(r);
    return r;
}

inline yRecord* event(yRecord& parent, int32_t type) {
    yRecord* e = child(parent, "event");
    e->SetInt32(kneEventType, type);
    return e;
}

inline std::string Write(const Document& d) {
    neRegisterKeyNames();
    yRecord root("document");
    if (d.version >= 0) root.SetInt32("version", int32_t(d.version));
    if (!d.os.empty()) text(root, "os", d.os);
    if (!d.original.empty()) text(root, "original_document_path", d.original);
    child(root, "open_windows");
    if (d.with_assets) {
        yRecord* assets = child(root, "assets");
        for (const Asset& a : d.assets) {
            yRecord* e = child(*assets, "asset");
            if (!a.name.empty()) e->SetCString('name', a.name.c_str());
            if (!a.type.empty()) e->SetCString('type', a.type.c_str());
            if (!a.url.empty()) e->SetCString('url.', a.url.c_str());
            e->SetInt32('medt', a.media_type);
            if (!a.unique.empty()) e->SetCString(kneUniqueID, a.unique.c_str());
            for (const auto& t : a.texts) text(*e, t.first.c_str(), t.second);
        }
    }
    if (!d.chroma_keys.empty()) {
        yRecord* list = child(root, "chroma_key_configurations");
        for (int32_t id : d.chroma_keys) {
            yRecord* c = child(*list, "chroma_key_configuration");
            c->SetFloat(kneCKCb, 0.25f);
            c->SetInt32(kneChromaKeyID, id);
        }
    }
    if (d.with_shots) {
        yRecord* shots = child(root, "shots");
        shots->SetInt32(kneEventType, kneTypeContainer);
        for (const Shot& s : d.shots) {
            yRecord* shot = child(*shots, "shot");
            shot->SetInt32(kneEventType, kneTypeContainer);
            if (!s.unique.empty()) shot->SetCString(kneUniqueID, s.unique.c_str());
            yRecord* layer = event(*shot, kneTypeLayer);
            layer->SetInt32(kneZOrder, s.z_order);
            yRecord* channel = event(*layer, kneTypeContainer);
            if (!s.source.empty()) channel->SetCString(kneUniqueID, s.source.c_str());
            if (s.chroma_key) channel->SetInt32(kneChromaKeyID, s.chroma_key);
            if (!s.associated.empty()) channel->SetCString(kneAssociated, s.associated.c_str());
            for (uint32_t m : s.media) event(*channel, kneTypeSource)->SetUInt32(kneMediaType, m);
            if (s.link) event(*channel, kneTypePlaceholder)->SetInt32(kneLinkedTo, s.link);
        }
    }
    yBuffer out;
    yXML::RecordToBuffer(&out, root, yXML::kAttributes | yXML::kIndent, false, false);
    return std::string(static_cast<const char*>(out.Data()), out.Size());
}

// Everything written into a memory stream.
inline std::string Bytes(yMemoryStream& stream) {
    unsigned long size = 0;
    stream.StreamSize(&size);
    std::string out(size, '\0');
    stream.Rewind();
    unsigned long got = 0;
    if (size) stream.Read(out.data(), size, &got);
    return out;
}

// A media file shot: asset "<unique>_media" at url, shot asset "<unique>_shot".
inline void AddMediaShot(Document& d, const std::string& unique, const std::string& url, const std::string& name) {
    d.assets.push_back({unique + "_media", name, "movie", url, 1, {}});
    d.assets.push_back({unique + "_shot", name, "shot", "", 9, {}});
    d.shots.push_back({unique + "_shot", unique + "_media", {'vido', 'audo'}, 2, 0, 0, ""});
}

// The documents the fuzz target starts from.
inline std::vector<std::pair<std::string, std::string>> Seeds() {
    std::vector<std::pair<std::string, std::string>> out;
    for (long version : {1, 2, 3, 4}) {
        Document d;
        d.version = version;
        AddMediaShot(d, "m1", "/media/a.mov", "A");
        d.assets.push_back({"cam_old", "Camera", "capture", "capture://cam", 4, {{"capk", "video"}}});
        d.shots.push_back({"", "cam_old", {'vido'}, 1, 7, 0, ""});
        d.chroma_keys = {7};
        out.emplace_back("v" + std::to_string(version) + ".crvd", Write(d));
    }
    Document w;
    w.os = "windows";
    w.original = "C:\\shows\\show.crvd";
    AddMediaShot(w, "w1", "C:\\shows\\media\\a.mov", "007");
    w.shots[0].link = 3;
    w.shots[0].associated = "1,2";
    out.emplace_back("windows.crvd", Write(w));
    return out;
}

}  // namespace crvd_write
