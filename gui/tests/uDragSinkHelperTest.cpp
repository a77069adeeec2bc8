/*
 * Checks both directions of drag and drop: uDragSourceHelper turns a drag yRecord into a
 * nws::DragPayload, and uDragSinkHelper turns a payload into a drag record and passes enter, over,
 * leave and drop on to a registered uDragSinkHelper_api. Api plays the receiver and notes what
 * reaches it, while Dragger is a window that offers its own record. One test runs a whole
 * simulated drag between two windows; the others call the helpers directly.
 */
#include "NwsTestWindow.h"

#include "grPicture.h"
#include "uDragRecord.h"
#include "uDragSinkHelper.h"
#include "uHWND.h"
#include "yBuffer.h"
#include "yRecord.h"
#include "yXML.h"

using namespace nwstest;

namespace {
// Gives a record as text, so that a sent and a received one can be compared by attributes and
// children in one check.
std::string Xml(const yRecord& r) {
    yBuffer b;
    yXML::RecordToBuffer(&b, r, yXML::kAttributes, false, false);
    return std::string(static_cast<const char*>(b.Data()), b.Size());
}

// Copies out what the drop carried, so the checks don't depend on the drag record outliving the
// call. files starts at -1 to tell no drop from a drop without files. answer is the result of
// enter, over and drop, so a test refuses by setting it to -1.
struct Api : uDragSinkHelper_api {
    std::vector<std::string> calls;
    std::string record_xml;
    long files = -1;
    std::string first_file;
    uint32_t contents = 0;
    yPoint last;
    bool want_repaint = false;
    long answer = 0;
    long DragEnter(yRecord* drag, const yPoint& pt, u_drag_action* effect, bool& repaint) override {
        calls.push_back("enter");
        // The effect comes in as none and this receiver leaves it alone; the two-window test still
        // expects the source to be told u_drag_copy.
        EXPECT_EQ(*effect, u_drag_none);
        last = pt;
        repaint = want_repaint;
        return answer;
    }
    long DragOver(yRecord*, long, const yPoint& pt, u_drag_action*, bool&) override {
        calls.push_back("over");
        last = pt;
        return answer;
    }
    void DragLeave(yRecord*, bool&) override { calls.push_back("leave"); }
    long DragDrop(yRecord* drag, long, const yPoint& pt, u_drag_action*, bool&) override {
        calls.push_back("drop");
        last = pt;
        contents = uDragRecord::GetContents(*drag);
        files = uDragRecord::GetFileCount(*drag);
        if (const char* f = uDragRecord::GetFile(*drag, 0, nullptr)) first_file = f;
        if (yRecord* r = uDragRecord::GetRecord(*drag, nullptr)) record_xml = Xml(*r);
        return answer;
    }
};

// A control that drags the record it holds.
struct Dragger : uHWND, uDragSource {
    yRecord drag;
    u_drag_action result = u_drag_none;
    long HWND_DragInfo(uDragSource** s, long* v) override {
        *s = this;
        *v = 1;
        return 0;
    }
    long Drag_Begin(long, const yPoint&, yPoint* offset, yRecord** record, grPicture** picture) override {
        // The record is lent, not copied: *record points at the member, so the Dragger has to live
        // until the drag ends.
        offset->Set(0, 0);
        *record = &drag;
        *picture = nullptr;
        return 0;
    }
    long Drag_End(long, yRecord*, grPicture*, u_drag_action action) override {
        result = action;
        return 0;
    }
};
}  // namespace

class uDragSinkHelperTest : public Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        uHWND::EnsureWidgetClass();
    }
};

TEST_F(uDragSinkHelperTest, ARecordDraggedBetweenTwoWindowsArrivesAsEqualXml) {
    nws::Hwnd from = Top({0, 0, 200, 200});
    nws::Hwnd to = Top({300, 0, 200, 200});
    Dragger source;
    ASSERT_EQ(source.DoCreateWindow("urvo::widget:std", 0, nws::kWsVisible, from, yRect(0, 0, 99, 99), ""), 0);
    yRecord payload("clip");
    // The name holds characters that XML must escape, so the comparison at the end covers escaping
    // too.
    payload.SetCString('name', "Clip <1> & \"two\"");
    payload.SetInt32('valu', -42);
    auto* child = new yRecord("part");
    child->SetDouble('dura', 2.5);
    payload.AddChild(child);
    uDragRecord::SetRecord(source.drag, payload);
    auto* sink = new uDragSinkHelper;
    Api api;
    ASSERT_EQ(sink->Register(&api, to), 0);
    nws::test::Drag(from, {10, 10}, to, {50, 60}, 0, true);
    nws::test::RunUntilIdle();
    // Only the first and last calls are checked, because the number of "over" calls between them
    // depends on how the drag is stepped.
    EXPECT_EQ(api.calls.front(), "enter");
    EXPECT_EQ(api.calls.back(), "drop");
    // The point is relative to the target window: x stays 50 although that window sits at 300.
    EXPECT_EQ(api.last, yPoint(50, 60));
    EXPECT_EQ(api.record_xml, Xml(payload));
    EXPECT_EQ(api.contents, uDragRecord::kRecord);
    EXPECT_EQ(source.result, u_drag_copy);
    sink->Unregister();
    sink->Release();
}

TEST_F(uDragSinkHelperTest, ThreeDroppedFilesMakeOneFileMaster) {
    nws::DragPayload p;
    p.files = {"/x/1.mov", "/x/2.mov", "/x/3.mov"};
    yRecord drag;
    ASSERT_EQ(uDragSinkHelper::RecordFromPayload(p, drag), 0);
    ASSERT_EQ(drag.ChildCount(), 1u);
    EXPECT_EQ(drag.Child(0)->AsUInt32('cont'), 1u);
    EXPECT_EQ(drag.Child(0)->ChildCount(), 3u);
    EXPECT_EQ(uDragRecord::GetContents(drag), 1u);
}

TEST_F(uDragSinkHelperTest, DroppedContentIsBounded) {
    nws::DragPayload p;
    for (int i = 0; i < 1200; ++i) p.files.push_back("/f" + std::to_string(i));
    p.files[0] = "/" + std::string(600, 'l');   // longer than the old 260 characters: kept whole
    yRecord drag;
    uDragSinkHelper::RecordFromPayload(p, drag);
    // Of the 1200 paths 1000 are kept. The slash and 600 letters make the 601 characters.
    EXPECT_EQ(uDragRecord::GetFileCount(drag), 1000);
    EXPECT_EQ(std::string(uDragRecord::GetFile(drag, 0, "")).size(), 601u);

    nws::DragPayload big;
    // The attribute value alone fills kMaxDropBytes, so the markup around it goes past the limit,
    // and the text is one byte over. With neither usable, the result is -1.
    big.record_xml = "<a b=\"" + std::string(nws::kMaxDropBytes, 'x') + "\"/>";
    big.text = std::string(nws::kMaxDropBytes + 1, 't');
    yRecord none;
    EXPECT_EQ(uDragSinkHelper::RecordFromPayload(big, none), -1);

    nws::DragPayload deep;
    std::string xml;
    // Well-formed, but nested 5000 elements deep; it is refused whole, so no record is left in the
    // drag.
    for (int i = 0; i < 5000; ++i) xml += "<a>";
    for (int i = 0; i < 5000; ++i) xml += "</a>";
    deep.record_xml = xml;
    yRecord refused;
    EXPECT_EQ(uDragSinkHelper::RecordFromPayload(deep, refused), -1);
    EXPECT_EQ(uDragRecord::GetRecord(refused, nullptr), nullptr);

    nws::DragPayload bad;
    bad.record_xml = "<a";
    yRecord broken;
    EXPECT_EQ(uDragSinkHelper::RecordFromPayload(bad, broken), -1);
}

TEST_F(uDragSinkHelperTest, ARecordWithFilesAndARecordOffersBothAndEveryFile) {
    yRecord drag, rec("r");
    uDragRecord::AppendFile(drag, "/one");
    uDragRecord::AppendFile(drag, "/two");
    uDragRecord::SetRecord(drag, rec);
    nws::DragPayload p;
    uDragSourceHelper::PayloadFromRecord(drag, p);
    EXPECT_EQ(p.files, (std::vector<std::string>{"/one", "/two"}));
    ASSERT_TRUE(p.record_xml.has_value());
    EXPECT_NE(p.record_xml->find("<r"), std::string::npos);
    EXPECT_FALSE(p.text.has_value());
}

TEST_F(uDragSinkHelperTest, ARefusingCallbackLeavesTheEffectNone) {
    nws::Hwnd to = Top({300, 0, 200, 200});
    auto* sink = new uDragSinkHelper;
    Api api;
    api.answer = -1;
    ASSERT_EQ(sink->Register(&api, to), 0);
    nws::DragPayload p;
    p.text = "t";
    // Starts as move, so the check shows that the refusal overwrote it.
    nws::Effect e = nws::kEffectMove;
    EXPECT_FALSE(sink->Enter(p, 0, {1, 2}, e));
    EXPECT_EQ(e, nws::kEffectNone);
    EXPECT_FALSE(sink->Over(p, 0, {1, 2}, e));
    sink->Leave(p);
    e = nws::kEffectMove;
    EXPECT_FALSE(sink->Over(p, 0, {1, 2}, e));   // no drag record after leaving
    // Over ran twice but is noted once: after Leave it returns false without reaching the
    // callback.
    EXPECT_EQ(api.calls, (std::vector<std::string>{"enter", "over", "leave"}));
    // A second registration replaces the first.
    auto* other = new uDragSinkHelper;
    ASSERT_EQ(other->Register(&api, to), 0);
    EXPECT_EQ(nws::GetDropTarget(to), other);
    // Releasing the registered sink also clears the window's drop target, with no Unregister
    // before it.
    other->Release();
    EXPECT_EQ(nws::GetDropTarget(to), nullptr);
    sink->Release();
}
