/*
 * Builds criteria records from a popup of entries, an optional base filter and a search text, and
 * checks the filter, the display text and the menu that come out of them. The hand-made cases go
 * through criteria_of into BuildSearchCriteria, and group_types reads the result back, relying on
 * the group of media types being the filter's last child. The later tests send the shipped popup
 * definitions along the same path and finally apply a built filter to a real asset view. The
 * localised texts are shared by the whole process, so a test that compares them loads them for its
 * own length only.
 */
#include "kaMediaSearchCriteria.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GridFixture.h"
#include "kaActions.h"
#include "kaAssetManager.h"
#include "kamState.h"
#include "uMenuRecord.h"
#include "uPatois.h"
#include "yRecord.h"
#include "yString.h"
#include "yTable.h"

namespace {

// A popup entry: name, check mark, description key and (when filter_medt is not 0) a filter.
yRecord* criteria_entry(const char* name, bool checked, const char* description, int32_t filter_medt) {
    // Nothing here deletes the record; the callers hand it straight to AddChild of a popup.
    auto* e = new yRecord();
    e->SetCString(kkaAssetName, name);
    e->SetBool(kkaCriteriaChecked, checked);
    // A null description leaves the variable out, while "" stores an empty one. The table below
    // uses both, because neither may add text.
    if (description) e->SetCString("description", description);
    if (filter_medt) {
        auto* f = new yRecord();
        f->SetInt32(kkaAssetMediaType, filter_medt);
        e->AddChild(f);
    }
    return e;
}

// Plain values for one popup entry, so that a case table can be written as nested braces; the
// records are made when criteria_of runs.
struct CriteriaEntry {
    const char* name;
    bool checked;
    const char* description;
    int32_t medt;
};

// The local popup is gone when this returns, so the criteria must hold the entries by itself. The
// base is stored after the popup, yet the tests expect it ahead of the group in the filter: the
// order of these calls does not decide the order of the result. A null search leaves the search
// variable unset, which is a different input from "".
yRecord criteria_of(const std::vector<CriteriaEntry>& entries, const char* search = nullptr,
                    const yRecord* base = nullptr) {
    yRecord popup;
    for (const auto& e : entries) popup.AddChild(criteria_entry(e.name, e.checked, e.description, e.medt));
    yRecord criteria;
    SetCriteriaPopupData(criteria, popup);
    if (base) SetCriteriaBase(criteria, *base);
    if (search) criteria.SetCString(kkaCriteriaSearchText, search);
    return criteria;
}

// The media types of the filter's group (its last child).
std::vector<int32_t> group_types(const yRecord& filter) {
    std::vector<int32_t> out;
    // Without the count check an empty filter would ask for the child before index 0. A missing
    // group and a group without children both give an empty vector, so callers that care check
    // ChildCount as well.
    const yRecord* group = filter.ChildCount() ? filter.Child(filter.ChildCount() - 1) : nullptr;
    if (!group) return out;
    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(1, group->AsInt32(kkaFilterOperator, 0)) << "the group matches any child";
    yRecordIterator it(*group);
    for (it.Init(); it(); it.Next()) out.push_back(it()->AsInt32(kkaAssetMediaType, 0));
    return out;
}

// Localised texts of the shipped English files for the length of a test.
struct EnglishTexts {
    // Paired with the destructor's Shutdown: texts left loaded would change the result of tests
    // that expect bare keys, such as NoCriteriaOrNoPartsGivesTheEmptyGroup.
    EnglishTexts() {
        uPatois::Startup();
        uPatois::Default()->Initialize("Corvane", CORVANE_RSRC_DIR "/patois");
        EXPECT_EQ(0, uPatois::Default()->LoadLanguage("en"));
    }
    ~EnglishTexts() { uPatois::Shutdown(); }
    static std::string T(const char* key) { return uPatois::Default()->Lookup(key); }
};

}  // namespace

TEST(kaMediaSearchCriteriaTest, CheckedEntriesFormTheGroupAndTheText) {
    EnglishTexts en;
    const std::string showing = EnglishTexts::T("filter_showing_");
    const std::string all = EnglishTexts::T("filter_show_all");
    // Lookup answers with the key itself when it has no text. If the file were not loaded, the
    // expected and actual strings would both be made of keys and the comparisons below would prove
    // little.
    ASSERT_NE("filter_showing_", showing) << "the English text is shipped";
    ASSERT_NE("filter_show_all", all);
    // The expected text is the "showing" prefix followed by the descriptions of the entries that
    // count, joined by ", ", or by the "show all" text when there are none. In "two checked with
    // descriptions" the entries 1 and 7 are checked and 4 is not, so the group is {1, 7} and the
    // text names movies and titles.
    const struct Case {
        const char* what;
        std::vector<CriteriaEntry> entries;
        std::vector<int32_t> group;
        std::string text;
    } cases[] = {
        {"nothing checked", {{"filter_all", false, "filter_desc_all", 0}, {"filter_movies", false, "filter_desc_movies", 1}},
         {}, showing + all},
        {"filter_all wins over checked entries",
         {{"filter_all", true, "filter_desc_all", 0}, {"filter_movies", true, "filter_desc_movies", 1},
          {"filter_titles", true, "filter_desc_titles", 7}},
         {}, showing + all},
        {"two checked with descriptions",
         {{"filter_all", false, "filter_desc_all", 0}, {"filter_movies", true, "filter_desc_movies", 1},
          {"filter_cameras", false, "filter_desc_cameras", 4}, {"filter_titles", true, "filter_desc_titles", 7}},
         {1, 7}, showing + EnglishTexts::T("filter_desc_movies") + ", " + EnglishTexts::T("filter_desc_titles")},
        {"no filter_all entry", {{"filter_cameras", true, "filter_desc_cameras", 4}}, {4},
         showing + EnglishTexts::T("filter_desc_cameras")},
        {"a checked entry without a filter is skipped",
         {{"filter_all", false, nullptr, 0}, {"filter_blank", true, "filter_desc_blank_shots", 0},
          {"filter_movies", true, "filter_desc_movies", 1}},
         {1}, showing + EnglishTexts::T("filter_desc_movies")},
        {"a filter without a description adds no text",
         {{"filter_movies", true, nullptr, 1}, {"filter_titles", true, "", 7}}, {1, 7}, showing + all},
    };
    for (const Case& c : cases) {
        const yRecord criteria = criteria_of(c.entries);
        yRecord filter;
        yString text;
        ASSERT_EQ(0, BuildSearchCriteria(&criteria, filter, text)) << c.what;
        EXPECT_EQ(c.group, group_types(filter)) << c.what;
        EXPECT_EQ(c.text, text.CString()) << c.what;
        EXPECT_FALSE(filter.ExistsID(kkaAssetName)) << c.what << ": no search text, no name filter";
        // The group is present even when it is empty, so a filter without a base part has one
        // child whatever is checked.
        EXPECT_EQ(1u, filter.ChildCount()) << c.what << ": no base part, only the group";
    }
}

TEST(kaMediaSearchCriteriaTest, SearchTextAndBaseGoFirst) {
    yRecord base;
    // The base filter becomes child 0 and the group child 1, which is why the loop expects two
    // children and why group_types looks at the last one.
    base.SetInt32(kkaAssetMediaType, kkaShot);
    const struct {
        const char* search;
        bool named;
    } cases[] = {{"interview", true}, {"   ", true}, {"", false}, {nullptr, false}};
    for (const auto& c : cases) {
        const yRecord criteria = criteria_of({{"filter_movies", true, "filter_desc_movies", 1}}, c.search, &base);
        yRecord filter;
        yString text;
        ASSERT_EQ(0, BuildSearchCriteria(&criteria, filter, text));
        EXPECT_EQ(c.named, filter.ExistsID(kkaAssetName)) << (c.search ? c.search : "(none)");
        if (c.named) {
            EXPECT_STREQ(c.search, filter.AsCString(kkaAssetName, "")) << "spaces are a search text too";
        }
        ASSERT_EQ(2u, filter.ChildCount());
        EXPECT_EQ(kkaShot, filter.Child(0)->AsInt32(kkaAssetMediaType, 0)) << "a copy of the base filter first";
        EXPECT_EQ(std::vector<int32_t>{1}, group_types(filter));
    }
}

// Loads no texts, and the last expectation depends on that: with the English file loaded, both
// keys would be replaced by their texts.
TEST(kaMediaSearchCriteriaTest, NoCriteriaOrNoPartsGivesTheEmptyGroup) {
    yRecord filter;
    // A leftover variable, so that a record emptied by the call can be told from one that was
    // never touched. The null criteria must clear it although the call returns -1.
    filter.SetInt32('junk', 1);
    yString text;
    EXPECT_EQ(-1, BuildSearchCriteria(nullptr, filter, text));
    EXPECT_TRUE(filter.IsEmpty()) << "the out record is emptied first";

    // A criteria record with no parts is still valid input: the result is 0 with one childless
    // group, whereas a null pointer gives -1.
    const yRecord bare;
    ASSERT_EQ(0, BuildSearchCriteria(&bare, filter, text));
    ASSERT_EQ(1u, filter.ChildCount());
    EXPECT_EQ(1, filter.Child(0)->AsInt32(kkaFilterOperator, 0));
    EXPECT_FALSE(filter.Child(0)->HasChildren());
    EXPECT_STREQ("filter_showing_filter_show_all", text.CString()) << "keys stand for texts that are not loaded";
}

TEST(kaMediaSearchCriteriaTest, PopupMenuHasOneItemPerEntryInOrder) {
    yRecord criteria = criteria_of({{"filter_all", true, "filter_desc_all", 0}, {"filter_movies", false, nullptr, 1}});
    // An entry without name or check mark.
    yRecord popup;
    popup.AddChild(criteria_entry("filter_all", true, nullptr, 0));
    // The blank entry becomes an untitled, unchecked item instead of being dropped. Item positions
    // therefore match entry positions, and filter_titles stays at index 2.
    popup.AddChild(new yRecord());
    popup.AddChild(criteria_entry("filter_titles", true, nullptr, 7));
    yRecord odd;
    SetCriteriaPopupData(odd, popup);

    const struct {
        const yRecord* criteria;
        std::vector<std::pair<std::string, bool>> items;
    } cases[] = {
        {&criteria, {{"filter_all", true}, {"filter_movies", false}}},
        {&odd, {{"filter_all", true}, {"", false}, {"filter_titles", true}}},
        {nullptr, {}},
    };
    for (const auto& c : cases) {
        yRecord menu;
        // Null criteria must leave the menu without items, which is the third case.
        CriteriaPopupMenu(c.criteria, menu);
        ASSERT_EQ(c.items.size(), menu.ChildCount());
        uMenuRecord m(menu);
        for (size_t i = 0; i < c.items.size(); ++i) {
            // The "?" fallback differs from "", so a title that is missing fails here while one
            // that is stored empty passes.
            EXPECT_EQ(c.items[i].first, m.Item_Title(long(i), "?"));
            // Where the popup widget reads it, also when nothing has registered the GUI's names yet.
            EXPECT_EQ(c.items[i].first, menu.Child(uint32_t(i))->AsCString('titl', "?"));
            // The fallback is the opposite of the expected value, so an item without a stored
            // check mark fails for checked and unchecked entries alike.
            EXPECT_EQ(c.items[i].second, m.Item_Checked(long(i), !c.items[i].second));
            EXPECT_STREQ("", m.Item_Command(long(i), "?")) << "an empty command";
        }
    }
    yRecord base_only;
    SetCriteriaBase(base_only, yRecord());
    yRecord menu;
    CriteriaPopupMenu(&base_only, menu);
    EXPECT_EQ(0u, menu.ChildCount()) << "no popup part, no items";
}

TEST(kaMediaSearchCriteriaTest, AppendRecordCopyAppendsADeepCopyWithoutIDs) {
    yTable table("criteria test", 0);
    auto* inside = new yRecord();
    inside->SetInt32(kkaAssetMediaType, 9);
    // A nested child, so that a copy of the variables alone would be noticed below.
    inside->AddChild(new yRecord());
    const long id = table.InsertRecord(inside);
    ASSERT_GT(id, 0);
    yRecord parent;
    // The parent starts with one child, which puts the first copy at index 1 and shows that the
    // function appends instead of replacing.
    parent.AddChild(new yRecord());
    AppendRecordCopy(parent, *inside);
    ASSERT_EQ(2u, parent.ChildCount());
    const yRecord* copy = parent.Child(1);
    EXPECT_EQ(9, copy->AsInt32(kkaAssetMediaType, 0));
    EXPECT_EQ(1u, copy->ChildCount());
    EXPECT_NE(id, copy->RecordID()) << "ids stay with the table's record";
    // Copying the same record again adds another child; the count goes from 2 to 3.
    AppendRecordCopy(parent, *inside);
    EXPECT_EQ(3u, parent.ChildCount());
}

// Every criteria name the media grids ask for is shipped, and each shipped popup's entries read
// back with their check marks and filters.
TEST(kaMediaSearchCriteriaTest, ShippedCriteriaNamesResolve) {
    GridDocument d;
    kaActions& actions = *d.controller->Actions();
    for (const char* name : {"media", "media_foreground", "media_background", "media_audio", "veil_popup", "scene",
                             "shot_text", "shot_overlay", "shot_normal", "shot_underlay", "shot_audio"}) {
        yRecord popup;
        ASSERT_EQ(0, actions.PopupCriteria(name, popup)) << name;
        ASSERT_GT(popup.ChildCount(), 0u) << name;
        // The first entry has to be the one that shows everything, and it has to be checked. That
        // is what makes group_types empty further down, because this entry wins over the others.
        EXPECT_STREQ(kkaFilterAllEntry, popup.Child(0)->AsCString(kkaAssetName, "")) << name;
        EXPECT_TRUE(popup.Child(0)->AsBool(kkaCriteriaChecked, false)) << name << ": shows everything at first";
        yRecord criteria, filter;
        SetCriteriaPopupData(criteria, popup);
        yRecord menu;
        CriteriaPopupMenu(&criteria, menu);
        EXPECT_EQ(popup.ChildCount(), menu.ChildCount()) << name;
        yString text;
        ASSERT_EQ(0, BuildSearchCriteria(&criteria, filter, text));
        EXPECT_TRUE(group_types(filter).empty()) << name;
    }
    // Base criteria are looked up by name through a separate call and need only exist and hold
    // something here.
    for (const char* name : {"kase_normal_base_criteria", "kase_channel_base_criteria", "kase_foreground_base_criteria",
                             "kase_background_base_criteria", "kase_audio_base_criteria", "kase_veil_base_criteria",
                             "border_media_base_criteria"}) {
        yRecord base;
        EXPECT_EQ(0, actions.BaseCriteria(name, base)) << name;
        EXPECT_FALSE(base.IsEmpty()) << name;
    }
    yRecord none;
    EXPECT_EQ(-1, actions.PopupCriteria("no_such_popup", none));
}

// The filter built from a layer's criteria, applied to a real view: shots of the layer, the search
// text (contained, any case) and the blank-shot entry.
TEST(kaMediaSearchCriteriaTest, LayerCriteriaFilterAView) {
    GridDocument d;
    // Layer 2 gets three named shots here and the blank shot below, four in all. The "Interview on
    // text" shot sits on layer 5, so that a match by name alone would count one too many.
    const long interview = d.Shot("Interview wide", 2);
    const long close = d.Shot("interview close", 2);
    d.Shot("Opening", 2);
    d.Shot("Interview on text", 5);
    long blank = 0, blank_event = 0, layer = 2;
    ASSERT_EQ(0, kaShotUtils::NewBlankShot(*d.document->FirstPlayer(), d.Assets(), &blank, &blank_event, &layer,
                                           true, false));
    yRecord popup;
    ASSERT_EQ(0, d.controller->Actions()->PopupCriteria("shot_normal", popup));
    yRecord criteria;
    SetCriteriaPopupData(criteria, popup);
    SetLayerShotsBase(criteria, 2);

    // Builds a fresh filter from the current criteria and sets it on the view. Edits to the
    // criteria have no effect on the count until this runs again.
    auto apply = [&] {
        yRecord filter;
        yString text;
        EXPECT_EQ(0, BuildSearchCriteria(&criteria, filter, text));
        EXPECT_EQ(0, d.Assets().SetViewCriteria(d.ViewID(), filter));
        return d.Assets().AssetCount(d.ViewID());
    };
    EXPECT_EQ(4, apply()) << "every shot of layer 2, the blank one too";
    // "INTERVIEW" is contained in "Interview wide" and "interview close". The shot on layer 5
    // contains it too but fails the base filter, so the count is 2.
    criteria.SetCString(kkaCriteriaSearchText, "INTERVIEW");
    EXPECT_EQ(2, apply());
    EXPECT_GE(d.Assets().IndexOfAsset(d.ViewID(), interview), 0);
    EXPECT_GE(d.Assets().IndexOfAsset(d.ViewID(), close), 0);
    // An empty text drops the name filter, leaving the check marks and the layer to decide the
    // next count.
    criteria.SetCString(kkaCriteriaSearchText, "");
    // Check "blank shots" and uncheck "all", as the popup does.
    yRecord* pdat = nullptr;
    // The popup part is found by its container code, as the criteria also hold the base part. The
    // pointer leads into criteria itself, so the changes below reach the next apply.
    for (unsigned long i = 0; i < criteria.ChildCount(); ++i)
        if (criteria.Child(i)->As4CCCC(kkamContainer) == kkamPopupData) pdat = criteria.Child(i);
    ASSERT_NE(nullptr, pdat);
    // Child 0 is the "all" entry and must be unchecked first, since it overrides any other checked
    // entry; with it still checked the count would stay at 4.
    pdat->Child(0)->SetBool(kkaCriteriaChecked, false);
    pdat->Child(1)->SetBool(kkaCriteriaChecked, true);
    EXPECT_EQ(1, apply()) << "only the blank shot";
    EXPECT_EQ(blank, d.Assets().AssetIDAtIndex(d.ViewID(), 0));
}
