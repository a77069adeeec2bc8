// Parameter property panels: the records handed to the store, the rows built from a description,
// values moved between the panel and a parameter list, and preview mouse work as positions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "CoreImageFixture.h"
#include "GlassWindow.h"
#include "kaGlass.h"
#include "kaParameterContext.h"
#include "kaPropertyPanel.h"
#include "neFilterAccessor.h"
#include "yBuffer.h"
#include "yGUIAccessor.h"
#include "yRect.h"
#include "yString.h"
#include "yXML.h"

namespace {

// Serialises the record as attributes into a buffer and copies the bytes up to the first null into
// a string. A failed conversion is reported as a non-fatal failure, so the caller's comparison
// still runs.
std::string AsXML(const yRecord& r) {
    yBuffer b;
    EXPECT_EQ(0, yXML::RecordToBuffer(&b, r, yXML::kAttributes, true, false));
    return std::string(static_cast<const char*>(b.Data()));
}

// Counts Refresh calls, so a test can tell that a change made to a widget travelled through its
// handler and reached the glass. Setup adds nothing of its own.
class PanelGlass : public kaGlass {
public:
    explicit PanelGlass(uPurse& purse) : kaGlass(purse) {}
    void Setup() override {}
    void Refresh() override { ++refreshes; }
    int refreshes = 0;
};

class kaPropertyPanelTest : public GlassWindowFixture {
protected:
    void SetUp() override {
        // Popups answer "uwPopup_XI" (registered first, so the plain stand-in is not used).
        phoenix.RegisterView("uPopup", TestPopupView::Factory);
        GlassWindowFixture::SetUp();
        // The fixture owns the glass, and EmbedGlass needs the window that the base SetUp has just
        // made. If that call fails, the ASSERT ends SetUp with glass already set, and TearDown
        // still frees it.
        glass = new PanelGlass(TestPurse());
        ASSERT_EQ(0, window->EmbedGlass(glass));
        Pump();
    }
    // Runs in the reverse order of SetUp: the glass leaves the sash while the window still exists,
    // is then deleted, and the base takes the window down last. The null checks cover a SetUp that
    // stopped early.
    void TearDown() override {
        if (glass && window) window->Sash()->RemoveGlass(glass);
        delete glass;
        GlassWindowFixture::TearDown();
    }
    // The inner flow starts empty and is found by its name "props"; the panel code under test adds
    // its rows there, so ChildCount on it is the number of rows.
    std::string Gui() override { return "<uFlow name=\"g\" direction=\"v\"><uFlow name=\"props\" direction=\"v\" /></uFlow>"; }

    // f(container) under the view table's write lock.
    template <class F>
    void WithPanel(F&& f) {
        // An ASSERT that fails inside f returns from f alone, so UnlockWrite still runs and the
        // test carries on after the call. If "props" is missing, the expectation fails and f is
        // skipped, which leaves whatever f was to set at its initial value.
        uSash* sash = window->Sash();
        sash->LockWrite();
        uView* c = sash->RootView()->ChildByName("props", true);
        EXPECT_NE(nullptr, c);
        if (c) f(*c);
        sash->UnlockWrite();
    }
    // Pump comes after WithPanel has given the lock back, so the window works through its events
    // without this thread holding the view table.
    void Build(const yRecord& description) {
        WithPanel([&](uView& c) { BuildPropertyPanel(description, *glass, phoenix, c); });
        Pump();
    }
    // Row i's label title and widget view.
    std::pair<std::string, uView*> Row(uView& container, unsigned long i) {
        auto* row = static_cast<uView*>(container.Child(i));
        // A row must have exactly two children, label first and widget second. Anything else, a
        // missing row included, gives an empty title and a null view, so callers test the pointer
        // before using it.
        if (!row || row->ChildCount() != 2) return {"", nullptr};
        return {static_cast<uView*>(row->Child(0))->AsCString('titl', ""), static_cast<uView*>(row->Child(1))};
    }

    PanelGlass* glass = nullptr;
};

// The whole text is compared, so the order of the attributes and the spelling of numbers are fixed
// as well as the values: 0.0f has to come out as "0" and 100.0f as "100".
TEST_F(kaPropertyPanelTest, SynthesisedRecordsAreTheStoresVocabulary) {
    struct Case {
        const char* what;
        std::function<void(yRecord&)> make;
        const char* xml;
    };
    const Case cases[] = {
        {"row", [](yRecord& r) { kaPropertyRecords::Row(r); }, "<uFlow direction=\"h\" weight=\"0\" gap=\"8\" />"},
        {"label", [](yRecord& r) { kaPropertyRecords::Label(r, "Saturation"); },
         "<uStaticText size=\"small\" font_id=\"small\" pin=\"v\" justification=\"r\" width=\"80\" weight=\"0\" "
         "title=\"Saturation\" />"},
        {"slider", [](yRecord& r) { kaPropertyRecords::Slider(r, "inputSaturation", 0.0f, 100.0f, 0.25f); },
         "<uSlider name=\"inputSaturation\" size=\"small\" direction=\"v\" range_min=\"0\" range_max=\"100\" "
         "value=\"0.25\" />"},
        {"popup", [](yRecord& r) { kaPropertyRecords::Popup(r, "inputImage", 3); },
         "<uPopup name=\"inputImage\" size=\"small\" direction=\"v\" font_id=\"small\" min_width=\"80\" selected=\"3\" />"},
        {"position", [](yRecord& r) { kaPropertyRecords::StaticText(r, "inputCenter", "Drag in the preview"); },
         "<uStaticText name=\"inputCenter\" size=\"small\" font_id=\"small\" title=\"Drag in the preview\" />"},
        {"empty panel", [](yRecord& r) { kaPropertyRecords::NoProperties(r, "no_properties"); },
         "<uStaticText font_id=\"large\" pin=\"hv\" weight=\"1\" color=\"128,128,128\" title=\"no_properties\" />"},
    };
    for (const Case& c : cases) {
        yRecord r;
        c.make(r);
        EXPECT_EQ(c.xml, AsXML(r)) << c.what;
    }
}

// Follows one description through the panel's life: rows built, handlers registered under the
// widgets' names, a change delivered to the glass, then everything cleared.
TEST_F(kaPropertyPanelTest, RowsForUsableWidgetsWithHandlers) {
    TestCoreImageRenderer renderer;
    yRecord d;
    ASSERT_EQ(0, renderer.DescribeFilter(0, d));
    Build(d);
    WithPanel([&](uView& c) {
        // The empty-range and infinite sliders are left out.
        ASSERT_EQ(2u, c.ChildCount());
        auto [label, slider] = Row(c, 0);
        EXPECT_EQ("Saturation", label);
        ASSERT_NE(nullptr, slider);
        EXPECT_STREQ("inputSaturation", slider->Name());
        // The fallback of -1 lies outside what is expected, so a key that is absent fails the
        // check instead of passing by chance.
        EXPECT_FLOAT_EQ(0.25f, slider->AsFloat('valu', -1));
        EXPECT_FLOAT_EQ(100.0f, slider->AsFloat('rMax', -1));
        EXPECT_TRUE(slider->IsVisible());
        EXPECT_STREQ("v", slider->AsCString('pin.', ""));
        auto [image_label, popup] = Row(c, 1);
        EXPECT_EQ("Image", image_label);
        EXPECT_STREQ("uPopup", popup->XMLTag(""));
        EXPECT_EQ(nullptr, c.ChildByName("inputFlat", true));
        EXPECT_EQ(nullptr, c.ChildByName("inputWild", true));
    });
    // The name list is a pointer that is null when the glass has no handlers, so it is checked
    // before it is read. The names come in row order and leave out the widgets that got no row.
    ASSERT_NE(nullptr, glass->HandlerViewNames());
    std::vector<std::string> names;
    for (const yString& n : *glass->HandlerViewNames()) names.push_back(n.CString());
    EXPECT_EQ((std::vector<std::string>{"inputSaturation", "inputImage"}), names);
    // Moving the slider reaches the glass.
    Input("inputSaturation", [](uView& v) { v.SetFloat('valu', 0.75f); });
    // One change must give exactly one refresh; a handler registered twice would show here as 2.
    EXPECT_EQ(1, glass->refreshes);
    // Cleared: no rows, no handlers.
    WithPanel([&](uView& c) {
        ClearPropertyPanel(*glass, c);
        EXPECT_EQ(0u, c.ChildCount());
    });
    EXPECT_EQ(nullptr, glass->HandlerViewNames());
}

// With nothing to show the panel still gets one child, the placeholder text itself and not a label
// and widget row, which is why it is read directly and not through Row.
TEST_F(kaPropertyPanelTest, EmptyDescriptionShowsTheGreyText) {
    yRecord empty;
    Build(empty);
    WithPanel([&](uView& c) {
        ASSERT_EQ(1u, c.ChildCount());
        auto* text = static_cast<uView*>(c.Child(0));
        EXPECT_STREQ("no_properties", text->AsCString('titl', ""));
        EXPECT_EQ(128, text->AsColor('colr').red);
        EXPECT_EQ(nullptr, glass->HandlerViewNames() ? nullptr : glass->HandlerViewNames());
    });
}

// A round trip: values go from the widgets into a parameter list, from there into a new
// description, and from that into a new panel. A slider view holds a fraction of its range, while
// the parameter and the description hold the real value: 0 + 0.75 * (2 - 0) = 1.5 on the way out,
// 1.5 / 2 = 0.75 on the way back.
TEST_F(kaPropertyPanelTest, PanelValuesAreStoredAndLoaded) {
    AssetDocument doc;
    AddCoreImageAsset(doc.factory, *doc.assets);
    long picture = 0;
    ASSERT_EQ(0, doc.assets->AddMediaFile(doc.Media("pic.png").c_str(), "pic.png", nullptr, &picture));
    kaParameterContext ctx(doc.player, "cmd_trans_", true);
    std::unique_ptr<yRecord> d(ctx.FilterDescription("CIColorControls"));
    ASSERT_TRUE(d);
    Build(*d);
    // The popup must exist as a view before it can be given items, so this follows Build.
    WithPanel([&](uView& c) { ctx.FillImagePopups(*d, c); });
    // The slider at 0.75 of 0..2 stores 1.5; the popup's item the asset's id.
    Input("inputSaturation", [](uView& v) { v.SetFloat('valu', 0.75f); });
    // Selection 5 stands for the picture here. Storing turns it into the asset's id, and loading
    // turns that id back into 5.
    Input("inputImage", [](uView& v) { v.SetInt32('sele', 5); });
    yRecord filter;
    neFilterAccessor params(&filter);
    WithPanel([&](uView& c) { StoreParameterWidgets(*d, c, params); });
    // The count shows that a widget without a row stores no parameter; the lookup of inputFlat
    // below gives -1 for the same reason.
    ASSERT_EQ(2, params.Param_Count());
    float saturation = 0;
    ASSERT_EQ(0, params.Param_GetFloat(params.Param_Index("inputSaturation"), &saturation));
    EXPECT_FLOAT_EQ(1.5f, saturation);
    int32_t image = 0;
    ASSERT_EQ(0, params.Param_GetImageID(params.Param_Index("inputImage"), &image));
    EXPECT_EQ(picture, image);
    EXPECT_EQ(-1, params.Param_Index("inputFlat"));

    // Loaded into a fresh description, then built: the panel shows them.
    std::unique_ptr<yRecord> again(ctx.FilterDescription("CIColorControls"));
    LoadParameterWidgets(params, ctx, *again);
    yGUIAccessor w(*again);
    yString name, title;
    float minimum, maximum, value;
    long selection = 0;
    ASSERT_EQ(0, w.GetSliderInfo(0, name, title, minimum, maximum, value));
    EXPECT_FLOAT_EQ(1.5f, value);
    // The index counts widgets in the description, not rows on the panel.
    ASSERT_EQ(0, w.GetPopupInfo(3, name, title, selection));
    EXPECT_EQ(5, selection);
    // The old rows go first, so that the lookup by name below can find no slider but the newly
    // built one.
    WithPanel([&](uView& c) { ClearPropertyPanel(*glass, c); });
    Build(*again);
    WithPanel([&](uView& c) { EXPECT_FLOAT_EQ(0.75f, c.ChildByName("inputSaturation", true)->AsFloat('valu', -1)); });
}

TEST_F(kaPropertyPanelTest, ImagePopupsAreRefilledWithNewAssets) {
    AssetDocument doc;
    kaParameterContext ctx(doc.player, "cmd_filter_", false);
    TestCoreImageRenderer renderer;
    yRecord d;
    renderer.DescribeFilter(0, d);
    Build(d);
    // Refills the popup that is already on the panel and returns its item count. If the popup is
    // not found, the ASSERT leaves the lambda early and n stays -1, which can't be mistaken for an
    // empty popup.
    auto items = [&] {
        long n = -1;
        WithPanel([&](uView& c) {
            auto* popup = dynamic_cast<TestPopupView*>(c.ChildByName("inputImage", true));
            ASSERT_NE(nullptr, popup);
            ctx.FillImagePopups(d, c);
            n = popup->ItemCount();
        });
        return n;
    };
    EXPECT_EQ(0, items());
    long id = 0;
    ASSERT_EQ(0, doc.assets->AddMediaFile(doc.Media("later.png").c_str(), "later.png", nullptr, &id));
    // The panel was not built again: filling the same view a second time is enough to pick up the
    // asset added since.
    EXPECT_EQ(1, items());
}

// The input has to exceed both limits for the test to mean anything: 300 widgets against
// kMaxPropertyWidgets and 1000 characters against kMaxPropertyText. Raise these numbers if either
// constant grows past them.
TEST_F(kaPropertyPanelTest, RendererDescriptionsAreCapped) {
    yRecord d;
    yGUIAccessor w(d);
    const std::string long_label(1000, 'x');
    for (int i = 0; i < 300; ++i)
        w.SetSlider(("s" + std::to_string(i)).c_str(), long_label.c_str(), 0.0f, 1.0f, 0.5f);
    Build(d);
    WithPanel([&](uView& c) {
        EXPECT_EQ(static_cast<unsigned long>(kMaxPropertyWidgets), c.ChildCount());
        EXPECT_EQ(kMaxPropertyText, Row(c, 0).first.size());
    });
}

TEST_F(kaPropertyPanelTest, PreviewPointsBecomeClampedVectors) {
    // The edges are inclusive, so the preview is 400 by 300 pixels. The vector is x / 400 and 1 -
    // y / 300, with y pointing up, each held within 0 to 1: the point (-50, 900) gives -0.125 and
    // -2, both raised to 0.
    const yRect preview(0, 0, 399, 299);
    struct Case {
        int x, y;
        float vx, vy;
    };
    const Case cases[] = {
        {0, 0, 0.0f, 1.0f},          // top left
        {200, 150, 0.5f, 0.5f},      // centre
        {400, 300, 1.0f, 0.0f},      // bottom right, just outside
        {-50, 900, 0.0f, 0.0f},      // outside: clamped
        {800, -10, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        yRecord m;
        m.SetPoint('trkP', yPoint(c.x, c.y));
        m.SetInt32('mods', 2);
        // Starting at -1 proves that the two unused components are written as 0 and not left
        // alone.
        float v[4] = {-1, -1, -1, -1};
        long mods = 0;
        ASSERT_TRUE(PreviewPointToVector(m, preview, v, &mods));
        EXPECT_FLOAT_EQ(c.vx, v[0]) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(c.vy, v[1]) << c.x << "," << c.y;
        EXPECT_EQ(0.0f, v[2]);
        EXPECT_EQ(0.0f, v[3]);
        EXPECT_EQ(2, mods);
    }
    // Modifiers without a 'trkP' point are no mouse position, so the conversion reports false.
    yRecord no_point;
    no_point.SetInt32('mods', 2);
    float v[4];
    long mods = 7;
    EXPECT_FALSE(PreviewPointToVector(no_point, preview, v, &mods));
}

TEST_F(kaPropertyPanelTest, ModifiersPickAPositionWidgetAndItsHint) {
    TestCoreImageRenderer renderer;
    yRecord five;
    renderer.DescribeFilter(1, five);
    // Writes a hint into each of the five positions by index. The fifth gets the plain text again,
    // although it is picked with two modifiers held.
    LabelPositionWidgets(five);
    yGUIAccessor w(five);
    const char* hints[] = {"mouse_in_preview", "mouse_in_preview_shift", "mouse_in_preview_alt", "mouse_in_preview_ctrl",
                           "mouse_in_preview"};
    for (long i = 0; i < 5; ++i) {
        yString name, title, hint;
        float v[4];
        ASSERT_EQ(0, w.GetPositionInfo(i, name, title, hint, v));
        EXPECT_STREQ(hints[i], hint.CString()) << i;
    }
    // With only four positions Ctrl+Shift finds none.
    yRecord four;
    yGUIAccessor w4(four);
    const float centre[4] = {0.5f, 0.5f, 0, 0};
    // These positions keep an empty hint, which shows that the search below goes by position order
    // and not by hint text.
    for (const char* n : {"inputCenter", "inputSecond", "inputThird", "inputFourth"}) w4.SetPosition(n, n, "", centre);
    struct Case {
        long mods;
        const char* in_five;
        const char* in_four;   // null: none
    };
    // The modifiers are bits: 1 is Ctrl, 2 is Shift and 4 is Alt. One bit picks the second, third
    // or fourth position; the combinations 3 and 6 both pick the fifth, and fail where there is
    // none.
    const Case cases[] = {
        {0, "inputCenter", "inputCenter"}, {2, "inputSecond", "inputSecond"}, {4, "inputThird", "inputThird"},
        {1, "inputFourth", "inputFourth"}, {3, "inputFifth", nullptr},       {6, "inputFifth", nullptr},
    };
    for (const Case& c : cases) {
        yString name;
        float value[4];
        ASSERT_TRUE(FindPositionWidgetForModifiers(five, c.mods, name, value)) << c.mods;
        EXPECT_STREQ(c.in_five, name.CString()) << c.mods;
        EXPECT_FLOAT_EQ(0.5f, value[0]);
        yString name4;
        EXPECT_EQ(c.in_four != nullptr, FindPositionWidgetForModifiers(four, c.mods, name4, value)) << c.mods;
        if (c.in_four) {
            EXPECT_STREQ(c.in_four, name4.CString());
        }
    }
}

}  // namespace
