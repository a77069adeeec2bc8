// The encoder settings panel of a Windows Media preset: the bit-rate rows of the movie record in a
// list grid, the codecs of the runtime's catalogue, and the selected row's video and audio
// settings. Views of "asfout_gui.xml". Every access to views and to the panel's record takes the
// glass's write lock (the view table's lock, re-entrant for its holder).
#pragma once
#include <string>
#include <vector>

#include "WMediaPanelGlass.h"
#include "WMediaStreamDataSource.h"
#include "foMovie.h"
#include "wmrt.h"
#include "yRecord.h"

class uwGridList_XI;

class WMediaEncoderGlass : public WMediaPanelGlass {
public:
    // codec_info: the catalogue to use (a reference is taken); null: the runtime's, when it loads.
    WMediaEncoderGlass(uPurse& purse, const yRecord& movie, IWMCodecInfo* codec_info = nullptr);
    ~WMediaEncoderGlass() override;

    void Setup() override;
    void RemoveHandlers() override;
    bool HandleCommand(const char* command) override;
    void RefreshFromRecord() override;

    // The panel's record into settings; settings become the panel's record and are shown.
    void Store(yRecord& settings);
    void Load(const yRecord& settings);

    // A popup item: title, index (codec or format), four-character code, bit rate.
    struct Item {
        std::string title;
        uint32_t index = 0;
        uint32_t fourcc = 0;
        uint32_t bit_rate = 0;
    };
    // Under the lock (tests and snapshots read through these).
    const std::vector<Item>& VideoCodecs() const { return video_codecs_; }
    const std::vector<Item>& AudioCodecs() const { return audio_codecs_; }
    const std::vector<Item>& AudioFormats() const { return audio_formats_; }
    WMediaStreamDataSource* DataSource() { return source_; }
    const yRecord& Movie() const { return movie_; }
    // The localiser the total's format comes from (the framework's language table unless set;
    // null: the key itself).
    void SetLocalizer(fo_localizer localizer) { localizer_ = localizer; }

    // The audio formats a codec lists (the packet rule, highest rate first) and the position of the
    // format matching track (the last match; 0 when none).
    static std::vector<Item> ListAudioFormats(IWMCodecInfo* info, uint32_t codec, const yRecord* track,
                                              long* match);

private:
    bool on_change(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    bool on_video_codec(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    bool on_audio_codec(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    bool on_grid(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    bool on_smoothness(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);

    void fill_codecs(wm_guid major, std::vector<Item>& items, const char* view_name);
    void fill_audio_formats(const yRecord* track, bool replace);
    void push_items(const char* view_name, const std::vector<Item>& items, const char* key);
    const Item* selected_item(const char* view_name, const std::vector<Item>& items);
    void select_titled(const char* view_name, const std::vector<Item>& items, const char* title);
    void ghosting();
    void store_views();
    void load_row();
    void update_total();
    void update_smoothness_text();
    void use_media(int32_t type);
    void redraw();
    yRecord* selected_row();

    IWMProfileManager* manager_ = nullptr;
    IWMCodecInfo* info_ = nullptr;
    yRecord movie_;
    WMediaStreamDataSource* source_ = nullptr;
    uwGridList_XI* grid_ = nullptr;
    long smoothness_id_ = 0;
    long smoothness_text_id_ = 0;
    fo_localizer localizer_ = nullptr;
    std::vector<Item> video_codecs_, audio_codecs_, audio_formats_;
};

// Video and audio tracks of a new row: WMV 8 at 320 x 240, 30 fps, 250,000 b/s; WMA 2 at 44.1 kHz
// stereo, 96,024 b/s; buffers of 6 s, a key frame each 8 s, smoothness 80.
void WMediaDefaultTracks(yRecord& row, bool video_on, bool audio_on);
