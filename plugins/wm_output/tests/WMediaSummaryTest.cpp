/*
 * Checks the two figures shown for a set of encoder rows: the total bit rate and the one-line
 * codec summary. Both tests build movie records with rows of video and audio tracks, switch rows
 * or tracks on and off, and compare the answer with a table. The summary test also hands in a
 * callback that looks texts up in a map, reached through a global pointer that has to be set
 * before the first call.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "WMTestKit.h"
#include "WMediaSummary.h"
#include "yString.h"

namespace {

// One row: video and audio bit rates (0: no such track), whether each track is enabled.
yRecord* RateRow(bool enabled, int32_t video, int32_t audio, bool video_on = true, bool audio_on = true) {
    auto* row = new yRecord("stream");
    // The same key is used on the row and on its tracks; a track counts when it and its row are
    // both on.
    row->SetBool('mena', enabled);
    if (video) {
        yRecord* t = wmtest::VideoTrack(video);
        t->SetBool('mena', video_on);
        row->AddChild(t);
    }
    if (audio) {
        yRecord* t = wmtest::AudioTrack(audio);
        t->SetBool('mena', audio_on);
        row->AddChild(t);
    }
    return row;
}

// The callback receives nothing but a key, so the map reaches it through this pointer. It points
// at a local of the test and must be set before Localize runs.
std::map<std::string, std::string>* g_texts = nullptr;

const char* Localize(const char* key) {
    auto it = g_texts->find(key);
    // Null tells the caller that there is no text. The pointer given otherwise lasts until the map
    // entry is changed or erased.
    return it == g_texts->end() ? nullptr : it->second.c_str();
}

}  // namespace

TEST(WMediaTotalBitRateTest, AddsTheContainerAllowanceOfEachEnabledRow) {
    struct Row {
        bool enabled;
        int32_t video, audio;
        bool video_on, audio_on;
    };
    struct Case {
        const char* what;
        std::vector<Row> rows;
        // The allowance depends on the row's rate in whole thousands: none at 9, 3,000 for 10 to
        // 16, 4,000 at 17 and 30, 7,000 from 71 to 225, 9,000 at 226. The default row has 250,000
        // + 96,024 = 346,024, so 355,024. Rows are worked out one by one, then added: 355,024 +
        // 9,000 = 364,024.
        long total;
    } cases[] = {
        {"default row: k 346", {{true, 250000, 96024, true, true}}, 355024},
        {"k 9", {{true, 9000, 0, true, true}}, 9000},
        {"k 10", {{true, 10000, 0, true, true}}, 13000},
        {"k 16", {{true, 16999, 0, true, true}}, 19999},
        {"k 17", {{true, 17000, 0, true, true}}, 21000},
        {"k 30", {{true, 30999, 0, true, true}}, 34999},
        {"k 40", {{true, 40000, 0, true, true}}, 45000},
        {"k 45", {{true, 45999, 0, true, true}}, 50999},
        {"k 46", {{true, 46000, 0, true, true}}, 52000},
        {"k 70", {{true, 70999, 0, true, true}}, 76999},
        {"k 71", {{true, 71000, 0, true, true}}, 78000},
        {"k 225", {{true, 225999, 0, true, true}}, 232999},
        {"k 226", {{true, 226000, 0, true, true}}, 235000},
        {"disabled row", {{false, 250000, 96024, true, true}}, 0},
        {"video off", {{true, 250000, 96024, false, true}}, 96024 + 7000},
        {"two rows", {{true, 250000, 96024, true, true}, {true, 9000, 0, true, true}}, 364024},
        {"no rows", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        yRecord movie("movie");
        for (const Row& r : c.rows) movie.AddChild(RateRow(r.enabled, r.video, r.audio, r.video_on, r.audio_on));
        EXPECT_EQ(WMediaTotalBitRate(movie), c.total);
    }
}

TEST(WMediaSettingsSummaryTest, FillsTheLocalisedFormatOfTheRowCount) {
    std::map<std::string, std::string> texts = {
        {"wmv_codec_summary", "%ld row: %s"},
        {"wmv_codec_plural_summary", "%ld rows: %s"},
        {"encoder_no_settings", "No settings"},
    };
    g_texts = &texts;
    struct Case {
        const char* what;
        int rows, enabled_rows;
        bool video, audio;
        // A format must take one long and then one text; with other arguments it is not used, and
        // the key itself becomes the summary.
        const char* plural_format;  // null: as above
        long result;
        const char* text;
    } cases[] = {
        {"one row", 1, 1, true, true, nullptr, 0, "1 row: Windows Media Video 8, Windows Media Audio 2"},
        {"two rows, audio only", 2, 2, false, true, nullptr, 0, "2 rows: Windows Media Audio 2"},
        {"video only", 1, 1, true, false, nullptr, 0, "1 row: Windows Media Video 8"},
        {"no codec enabled", 1, 1, false, false, nullptr, -1, "No settings"},
        {"no enabled row", 2, 0, true, true, nullptr, -1, ""},
        {"format with two texts", 2, 2, true, true, "%s%s", 0, "wmv_codec_plural_summary"},
        {"format with a long only", 2, 2, true, true, "%ld", 0, "wmv_codec_plural_summary"},
        {"format with three", 2, 2, true, true, "%ld %s %s", 0, "wmv_codec_plural_summary"},
        {"percent sign kept", 2, 2, true, false, "100%% %ld/%s", 0, "100% 2/Windows Media Video 8"},
        {"no localised text", 2, 2, true, false, "", 0, "wmv_codec_plural_summary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew for each case, because an earlier one may have replaced or erased the entry. An
        // empty format in the table means that the entry is missing.
        texts["wmv_codec_plural_summary"] = c.plural_format ? c.plural_format : "%ld rows: %s";
        if (c.plural_format && !*c.plural_format) texts.erase("wmv_codec_plural_summary");
        yRecord movie;
        wmtest::Movie(movie, 0);
        movie.SetBool("wm_video_enabled", c.video);
        movie.SetBool("wm_audio_enabled", c.audio);
        for (int i = 0; i < c.rows; ++i) movie.AddChild(wmtest::Row(i < c.enabled_rows));
        // Old text shows that the output is overwritten also when the answer is -1.
        yString out = "old";
        EXPECT_EQ(WMediaSettingsSummary(movie, out, Localize), c.result);
        EXPECT_STREQ(out.CString(), c.text);
    }
    yRecord movie;
    wmtest::Movie(movie, 1);
    yString out = "untouched";
    // Without a callback the call is refused before the output is touched.
    EXPECT_EQ(WMediaSettingsSummary(movie, out, nullptr), -22);
    EXPECT_STREQ(out.CString(), "untouched");
}
