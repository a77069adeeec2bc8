// Filter lists of a layer, the filter types of the filter renderer, the image source menu and the
// image parameters between ids and unique names.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CoreImageFixture.h"
#include "kaEventAccessor.h"
#include "kaFilterImages.h"
#include "kaParameterContext.h"
#include "neFilterAccessor.h"
#include "neKeys.h"
#include "yString.h"

namespace {

// A document with the filter renderer asset (or without) and one layer event.
struct FilterStage {
    // The order matters: the layer needs the shot's event id as its parent, and the accessors can
    // only be set once both events exist. Failures are reported with EXPECT because the ASSERT
    // macros return from the function, which a constructor does not allow.
    explicit FilterStage(bool with_renderer = true) {
        if (with_renderer) filter_asset = AddCoreImageAsset(doc.factory, *doc.assets);
        neEventAccessor shot;
        EXPECT_EQ(0, doc.player->NewShotEvent(shot, false));
        int32_t id = 0;
        EXPECT_EQ(0, doc.theater.AddEvent(kneTypeLayer, shot.EventID(), &id));
        layer.Set(id, &doc.theater);
        edited.Set(shot.EventID(), &doc.theater);
    }
    // The layer's type-7 children.
    std::vector<int32_t> filter_events() {
        std::vector<int32_t> kids, out;
        // The lock is held over the whole walk, because GetEvent hands out pointers into the
        // theater that are read right here.
        yAutoCriticalRead lock(&doc.theater.Lock());
        doc.theater.GetEventChildren(layer.EventID(), kids);
        // The check is on type alone, so a chroma key's event is counted together with the filter
        // event. Tests that add one must expect it in the result.
        for (int32_t k : kids)
            if (doc.theater.GetEvent(k)->AsInt32(kneEventType, 0) == kneTypeChromaKey) out.push_back(k);
        return out;
    }
    std::string type_of(yRecord& list, unsigned long i) {
        yString display, type;
        neFilterAccessor(list.Child(i)).GetFilterInfo(display, type);
        return type.CString();
    }
    long add_picture(const char* name) {
        long id = 0;
        EXPECT_EQ(0, doc.assets->AddMediaFile(doc.Media(name).c_str(), name, nullptr, &id));
        return id;
    }

    // Declared before the accessors so that it is built first and destroyed last: they are set
    // with the address of its theater.
    AssetDocument doc;
    // Stays 0 when the stage is built without the renderer.
    long filter_asset = 0;
    neEventAccessor layer, edited;
};

TEST(kaParameterContextTest, AddingCreatesTheFilterEventThenCopiesTheLast) {
    FilterStage s;
    kaParameterContext ctx(s.doc.player, "cmd_filter_", false);
    ASSERT_EQ(s.filter_asset, ctx.FilterRendererAsset());
    yRecord list;
    // The list is still empty, so the type comes from the command: "cmd_filter_CIColorControls"
    // without the context's prefix "cmd_filter_" gives "CIColorControls".
    ASSERT_EQ(0, ctx.AddFilter(s.edited, s.layer, list, "Color Controls", "cmd_filter_CIColorControls"));
    ASSERT_EQ(1u, s.filter_events().size());
    ASSERT_EQ(1u, list.ChildCount());
    EXPECT_EQ("CIColorControls", s.type_of(list, 0));
    // A mark on the first filter that shows later whether the second one is a real copy. 1.25 is
    // exact in binary, so it can be compared with EXPECT_EQ.
    neFilterAccessor(list.Child(0)).Param_AddFloat("inputSaturation", 1.25f);
    neEventAccessor filter;
    ASSERT_EQ(0, ctx.FindFilterEvent(s.layer, filter, false));
    // Taken before storing, since StoreFilterList has to raise the time stamp of the event and not
    // just replace its list.
    const int32_t stamp = filter.Timestamp();
    ASSERT_EQ(0, ctx.StoreFilterList(s.layer, list, s.edited));
    EXPECT_GT(filter.Timestamp(), stamp);
    // A second add copies the last filter, parameters too; the command is not read.
    ASSERT_EQ(0, ctx.AddFilter(s.edited, s.layer, list, "Ripple", "cmd_filter_CIRippleTransition"));
    ASSERT_EQ(2u, list.ChildCount());
    EXPECT_EQ("CIColorControls", s.type_of(list, 1));
    float v = 0;
    EXPECT_EQ(0, neFilterAccessor(list.Child(1)).Param_GetFloat(0, &v));
    EXPECT_EQ(1.25f, v);
    // Both filters share one event; a second add extends its list instead of creating a sibling.
    EXPECT_EQ(1u, s.filter_events().size());
    // The stored list is the one read back.
    yRecord stored;
    {
        // The record belongs to the event, so it is copied out under the lock and examined after
        // the lock is released.
        yAutoCriticalRead lock(&s.doc.theater.Lock());
        stored.Copy(*filter.GetFilterListRecord(false), true, false);
    }
    // StoreFilterList ran while the list held one filter, so a count of 2 shows that AddFilter
    // writes the event itself.
    EXPECT_EQ(2u, stored.ChildCount());
}

TEST(kaParameterContextTest, TheFilterEventIsFoundByItsUniqueIdNotAsTheFirstTypeSeven) {
    FilterStage s;
    // The chroma key's filter event comes first.
    int32_t chroma = 0;
    // Added before any filter, so a search that took the first type-7 child would return this
    // event.
    ASSERT_EQ(0, s.doc.theater.AddEvent(kneTypeChromaKey, s.layer.EventID(), &chroma));
    kaEventAccessor c;
    c.Set(chroma, &s.doc.theater);
    c.SetUniqueID("chroma key");
    kaParameterContext ctx(s.doc.player, "cmd_filter_", false);
    neEventAccessor found;
    // A type-7 child exists, yet the result is -1: its unique id is not the one looked for.
    EXPECT_EQ(-1, ctx.FindFilterEvent(s.layer, found, false));
    yRecord list;
    ASSERT_EQ(0, ctx.AddFilter(s.edited, s.layer, list, "Color Controls", "cmd_filter_CIColorControls"));
    ASSERT_EQ(0, ctx.FindFilterEvent(s.layer, found, false));
    EXPECT_NE(chroma, found.EventID());
    EXPECT_EQ(2u, s.filter_events().size());
    // Removing the last filter deletes its own event, never the chroma key's.
    long selected = 0;
    // The list holds one filter and index 0 is selected, so this call empties the list, and that
    // is what makes the event go too.
    ASSERT_EQ(0, ctx.RemoveFilter(s.layer, list, selected));
    EXPECT_EQ((std::vector<int32_t>{chroma}), s.filter_events());
}

TEST(kaParameterContextTest, RemovingMovesTheSelection) {
    struct Case {
        int filters;
        long selected, expected_selection;
        unsigned long left;
        bool event_left;
    };
    const Case cases[] = {
        {3, 2, 1, 2, true},     // the selected last of three: the new last
        {3, 0, 0, 2, true},     // the first: the next one takes its place
        {1, 0, -1, 0, false},   // the last filter: no selection, no filter event
        {2, -1, -1, 2, true},   // nothing selected: nothing removed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.filters << " filters, selected " << c.selected);
        // A new stage for each row, so that events left by one row cannot affect the counts of the
        // next.
        FilterStage s;
        kaParameterContext ctx(s.doc.player, "cmd_filter_", false);
        yRecord list;
        for (int i = 0; i < c.filters; ++i)
            ASSERT_EQ(0, ctx.AddFilter(s.edited, s.layer, list, "Color Controls", "cmd_filter_CIColorControls"));
        // RemoveFilter rewrites the selection through its argument, so it gets a copy and the row
        // stays as written. With 3 filters and index 2 selected, index 2 goes, 2 filters remain
        // and the selection becomes 1.
        long selected = c.selected;
        // The result is 0 even for selection -1, so callers cannot tell from it whether a filter
        // was removed.
        ASSERT_EQ(0, ctx.RemoveFilter(s.layer, list, selected));
        EXPECT_EQ(c.expected_selection, selected);
        EXPECT_EQ(c.left, list.ChildCount());
        // At most one event is expected whatever the number of filters, as it carries the whole
        // list.
        EXPECT_EQ(c.event_left ? 1u : 0u, s.filter_events().size());
    }
}

TEST(kaParameterContextTest, RetypingDropsParametersAndTakesTheRenderersNames) {
    struct Case {
        const char* type;
        const char* display;   // after retyping
        const char* type_after;
    };
    const Case cases[] = {
        {"CIRippleTransition", "Ripple", "CIRippleTransition"},
        {"CINoSuchFilter", "Color Controls", "CIColorControls"},   // unknown: names stay
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        FilterStage s;
        kaParameterContext ctx(s.doc.player, "cmd_filter_", false);
        yRecord list;
        ASSERT_EQ(0, ctx.AddFilter(s.edited, s.layer, list, "Color Controls", "cmd_filter_CIColorControls"));
        // The accessor is used again after SetFilterType, so the retyping has to change this
        // record in place and not swap it for another in the list.
        neFilterAccessor f(list.Child(0));
        f.SetFilterInfo("Color Controls", "CIColorControls");
        f.Param_AddFloat("inputSaturation", 2.0f);
        // An unknown type also returns 0. The parameters are dropped in both rows; only the names
        // depend on whether the renderer knows the type.
        ASSERT_EQ(0, ctx.SetFilterType(*list.Child(0), s.edited, s.layer, list, c.type));
        EXPECT_EQ(0, f.Param_Count());
        yString display, type;
        f.GetFilterInfo(display, type);
        EXPECT_STREQ(c.display, display.CString());
        EXPECT_STREQ(c.type_after, type.CString());
    }
}

TEST(kaParameterContextTest, DescriptionsComeFromTheFilterRenderer) {
    FilterStage s;
    kaParameterContext ctx(s.doc.player, "cmd_filter_", false);
    // The caller owns the returned record, hence the unique_ptr. An unknown or null type gives a
    // null pointer, so the result must be tested before use.
    std::unique_ptr<yRecord> d(ctx.FilterDescription("CIColorControls"));
    ASSERT_TRUE(d);
    yGUIAccessor w(*d);
    EXPECT_EQ(4, w.WidgetCount());
    EXPECT_EQ(yGUIAccessor::kPopup, w.WidgetType(3));
    std::unique_ptr<yRecord> ripple(ctx.FilterDescription("CIRippleTransition"));
    ASSERT_TRUE(ripple);
    EXPECT_EQ(6, yGUIAccessor(*ripple).WidgetCount());
    EXPECT_EQ(nullptr, ctx.FilterDescription("CINoSuchFilter"));
    EXPECT_EQ(nullptr, ctx.FilterDescription(nullptr));
}

TEST(kaParameterContextTest, WithoutTheFilterRendererNothingIsCreated) {
    FilterStage s(false);
    kaParameterContext ctx(s.doc.player, "cmd_filter_", false);
    EXPECT_EQ(0, ctx.FilterRendererAsset());
    yRecord list;
    // The failed add must leave the layer as it was, without an empty filter event.
    EXPECT_EQ(-1, ctx.AddFilter(s.edited, s.layer, list, "Color Controls", "cmd_filter_CIColorControls"));
    EXPECT_TRUE(s.filter_events().empty());
    EXPECT_EQ(nullptr, ctx.FilterDescription("CIColorControls"));
    yRecord filter;
    EXPECT_EQ(-1, ctx.SetFilterType(filter, s.edited, s.layer, list, "CIColorControls"));
    EXPECT_TRUE(s.filter_events().empty());
    // A stored list without a filter event is emptied.
    neFilterAccessor::AddFilter(&list, "Color Controls", "CIColorControls");
    EXPECT_EQ(-1, ctx.StoreFilterList(s.layer, list, s.edited));
    // The caller's list is cleared although the call failed, so it no longer holds the filters
    // afterwards.
    EXPECT_EQ(0u, list.ChildCount());
}

TEST(kaParameterContextTest, ImageMenusListPicturesAfterTheTransitionSources) {
    FilterStage s;
    const long picture = s.add_picture("pic.png");
    // Added after pic.png though it sorts before it, so the expected menus show the order of
    // adding and not the alphabet.
    const long movie = s.add_picture("clip.mov");
    long title = 0;
    // A title is an asset too, but it must not turn up in either menu.
    ASSERT_EQ(0, s.doc.assets->AddTitleAsset("A title", nullptr, &title));
    struct Case {
        bool transition;
        std::vector<std::string> titles;
        std::vector<int32_t> ids;
    };
    const Case cases[] = {
        {true,
         {"capture_none", "transition_left_side", "transition_right_side", "transition_default_shading", "---", "pic.png",
          "clip.mov"},
         {0, 1, 2, 3, -1, int32_t(picture), int32_t(movie)}},
        {false, {"pic.png", "clip.mov"}, {int32_t(picture), int32_t(movie)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transition ? "transition chooser" : "filters panel");
        kaParameterContext ctx(s.doc.player, c.transition ? "cmd_trans_" : "cmd_filter_", c.transition);
        yRecord menu;
        ctx.BuildImageMenu(menu, c.transition);
        std::vector<std::string> titles;
        std::vector<int32_t> ids;
        for (unsigned long i = 0; i < menu.ChildCount(); ++i) {
            titles.push_back(menu.Child(i)->AsCString('titl', ""));
            // The separator row is expected as -1, so it cannot be mistaken for the id 0 of the
            // first source.
            ids.push_back(menu.Child(i)->AsInt32('rsid', -1));
            // The default "?" differs from the expected text, so an entry without this field fails
            // instead of passing as empty.
            EXPECT_STREQ("", menu.Child(i)->AsCString('cmd.', "?"));
        }
        EXPECT_EQ(c.titles, titles);
        EXPECT_EQ(c.ids, ids);
        // The movie is the last entry: index 6 of the 7 transition rows, index 1 of the 2 filter
        // rows.
        EXPECT_EQ(long(c.ids.size()) - 1, ctx.ImageMenuIndex(int32_t(movie)));
        // An id that is not in the menu gives 0, the same as the first entry, so 0 alone does not
        // prove a match.
        EXPECT_EQ(0, ctx.ImageMenuIndex(int32_t(title))) << "not listed";
        EXPECT_EQ(c.transition ? 2 : 0, ctx.ImageMenuIndex(kaParameterContext::kSourceRightSide));
    }
}

TEST(kaParameterContextTest, ImageParametersSaveByUniqueNameAndNeverKeepAnotherRunsId) {
    FilterStage s;
    const long picture = s.add_picture("pic.png");
    yRecord picture_record;
    ASSERT_EQ(0, s.doc.assets->GetAsset(picture, picture_record));
    const std::string unique = picture_record.AsCString(kkaAssetUnique, "");
    // An empty name is what a missing asset is saved as, so with one here the two rows could not
    // be told apart.
    ASSERT_FALSE(unique.empty());
    struct Case {
        const char* what;
        bool as_text;
        int32_t id;
        const char* text;
        std::string saved;       // after FilterImageIDsToUniqueNames
        int32_t loaded;          // id after FilterUniqueNamesToImageIDs of what was saved
    };
    const Case cases[] = {
        {"an existing asset", false, int32_t(picture), nullptr, unique, int32_t(picture)},
        {"a gone asset", false, 99999, nullptr, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        yRecord list;
        neFilterAccessor f(neFilterAccessor::AddFilter(&list, "Blend", "CIBlend"));
        f.Param_AddImageID("inputImage", c.id);
        // A parameter of another kind beside the image, to show that the conversion to names
        // leaves it alone.
        f.Param_AddFloat("inputAmount", 0.5f);
        FilterImageIDsToUniqueNames(list, *s.doc.assets);
        // The first Child(0) is the filter, the second its first parameter. The conversion
        // replaces the id with text in the same field.
        EXPECT_EQ(c.saved, std::string(list.Child(0)->Child(0)->AsCString('valu', "?")));
        float amount = 0;
        EXPECT_EQ(0, f.Param_GetFloat(1, &amount));
        EXPECT_EQ(0.5f, amount);
        // Works on the list just converted, which makes it a round trip: a known name returns to
        // its id, and the empty name becomes 0.
        FilterUniqueNamesToImageIDs(list, *s.doc.assets);
        // Starts at -1 so that an expected 0 must really have been written by the call.
        int32_t id = -1;
        EXPECT_EQ(0, f.Param_GetImageID(0, &id));
        EXPECT_EQ(c.loaded, id);
    }
    // Read from a file: a number is an id of another run and becomes 0; an unknown name stays.
    yRecord list;
    neFilterAccessor f(neFilterAccessor::AddFilter(&list, "Blend", "CIBlend"));
    // This id is valid in the present document and still loads as 0: a number is dropped even when
    // it happens to match an asset.
    f.Param_AddImageID("inputNumber", int32_t(picture));
    f.Param_AddImageID("inputName", 0);
    // Puts text where Param_AddImageID stored a number, the form a saved list has.
    list.Child(0)->Child(1)->SetCString('valu', "no such asset");
    FilterUniqueNamesToImageIDs(list, *s.doc.assets);
    int32_t id = -1;
    EXPECT_EQ(0, f.Param_GetImageID(0, &id));
    EXPECT_EQ(0, id);
    EXPECT_STREQ("no such asset", list.Child(0)->Child(1)->AsCString('valu', ""));
}

}  // namespace
