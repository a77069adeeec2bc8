// One chroma key configuration: a child of the theater's shared configuration record
// "chroma_key_data", one per keyed source asset. Bound by record id; lock mode and undo work as
// for neEventAccessor (the theater's lock; with SetUndoAble every change is recorded on the stack
// and replayed by neEventAccessor::UndoToMark on the same stack).
#pragma once
#include <cstdint>

class neTheater;
class yRecord;
class yString;
class yUndo;

// The parameter block of a key.
struct ckParameters {
    bool active = false;
    float key_cb = 0.0f;          // key colour, Cb and Cr (-0.5 .. 0.5)
    float key_cr = 0.0f;
    float cutoff = 1.0f;          // 0 .. 10
    int32_t black_clip = 0;       // 0 .. 255
    int32_t low_threshold = 0;    // 0 .. 255
    int32_t high_threshold = 255; // 0 .. 255
    uint32_t source_encoding = 0; // four-character code
    bool auto_configure = false;
    bool operator==(const ckParameters&) const = default;
};

class neChromaKeyAccessor {
public:
    neChromaKeyAccessor() = default;
    // 0, or -1 when the theater has no such record below "chroma_key_data"'s level.
    long Set(int32_t config_id, neTheater* theater, int32_t lock_mode = 3);
    // Adds a configuration under the shared record (made when missing) and binds it. 0 or -1.
    long Create(neTheater* theater, const char* asset_unique_id);
    // Records every further change on undo.
    void SetUndoAble(neTheater* theater, yUndo* undo);
    int32_t ConfigID() const { return id_; }

    long GetParameters(ckParameters& out) const;
    // Values outside their ranges are clamped.
    long SetParameters(const ckParameters& in);
    long AssetUniqueID(yString& out) const;
    long SetAssetUniqueID(const char* id);
    bool UserGeneratedKeyColor() const;
    long SetUserGeneratedKeyColor(bool on);
    uint32_t SourceEncoding() const;
    int32_t SourceEncodingWidth() const;
    long SetSourceEncoding(uint32_t encoding, int32_t width);
    bool IsConfigured() const;
    long SetConfigured(bool on);
    int32_t Timestamp() const;
    long IncrementTimestamp();

    // The configuration below the shared record whose unique id is the asset's; 0 when none.
    static int32_t FindForAsset(neTheater* theater, const char* asset_unique_id);

private:
    bool lock(bool write) const;
    void unlock(bool write) const;
    yRecord* record() const;
    // Pushes the undo entry of key when a change is recorded.
    void note(yRecord& r, uint32_t key) const;

    neTheater* theater_ = nullptr;
    int32_t id_ = 0;
    int32_t mode_ = 3;
    yUndo* undo_ = nullptr;
};
