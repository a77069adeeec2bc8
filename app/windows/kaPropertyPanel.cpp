/*
 * Turns a record that describes a filter's widgets into rows of labelled sliders, popups and
 * position texts, and carries values between those widgets and the filter's parameters.
 * LoadParameterWidgets puts stored values into the description, BuildPropertyPanel makes views
 * from it, and StoreParameterWidgets reads the views back by name. Loading therefore has to come
 * before building for the views to show the stored values. Positions have no editable view: a
 * point in the preview becomes a vector, and the modifier keys held select which position widget
 * it belongs to. Text and widget counts from the description are capped throughout.
 */
#include "kaPropertyPanel.h"

#include <cmath>
#include <string>

#include "kaLocalizedFormat.h"
#include "kaGlass.h"
#include "kaParameterContext.h"
#include "neFilterAccessor.h"
#include "uPatois.h"
#include "uPhoenix.h"
#include "uView.h"
#include "uwPopup_XI.h"
#include "yColor.h"
#include "yGUIAccessor.h"
#include "yRecord.h"
#include "yRect.h"
#include "yString.h"

namespace {

// A renderer's text cut to the cap, on a character boundary.
std::string capped(const char* text) {
    // A null text becomes an empty string.
    std::string s = text ? text : "";
    if (s.size() <= kMaxPropertyText) return s;
    // The text is longer than the cap here, so s[n] is a valid byte, the first one to be dropped.
    // If it is a UTF-8 continuation byte the cut moves back to the lead byte: when the cap falls
    // on the third byte of a character, n drops by two and the whole character goes.
    size_t n = kMaxPropertyText;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
    return s;
}

// Rules out the division by zero in the slider's fraction. A reversed range such as 10 to 0 is
// accepted, and the arithmetic works with its negative span.
bool usable_range(float minimum, float maximum) {
    return std::isfinite(minimum) && std::isfinite(maximum) && maximum != minimum;
}

// The build, label, load, store and find loops share this cap, so they agree on which widgets
// count.
long widget_count(const yGUIAccessor& widgets) {
    const long n = widgets.WidgetCount();
    return n < kMaxPropertyWidgets ? n : kMaxPropertyWidgets;
}

// Gives the caller a view to own, or null. A view left over from a failed build is deleted here.
uView* build(kaGlassBase& glass, uPhoenix& store, const yRecord& record) {
    uView* view = nullptr;
    if (store.NewGUIFromXMLRecord(glass.Purse(), record, &view) != 0) {
        delete view;
        return nullptr;
    }
    return view;
}

uView* build_visible(kaGlassBase& glass, uPhoenix& store, const yRecord& record) {
    uView* view = build(glass, store, record);
    if (view) view->SetVisibility(true);
    return view;
}

// Appended views report their visibility (AddChildView attaches them to a window that has one).
long append(uView& container, uView* view) {
    if (container.AddChildView(view) != 0) return -1;
    if (view->IsVisible(true)) view->VisibilityChanged();
    return 0;
}

}  // namespace

namespace kaPropertyRecords {

// Each of these functions fills a record that the store then builds into a view. Names and labels
// are capped as they are written, so a later search by name has to cap the name in the same way.
void Row(yRecord& out) {
    out.SetXMLTag("uFlow");
    out.SetCString('dir.', "h");
    out.SetInt32('wght', 0);
    out.SetInt32('gap.', 8);
}

void Label(yRecord& out, const char* label) {
    out.SetXMLTag("uStaticText");
    out.SetCString('size', "small");
    out.SetCString('fnID', "small");
    out.SetCString('pin.', "v");
    out.SetCString('just', "r");
    out.SetInt32('wdth', 80);
    out.SetInt32('wght', 0);
    out.SetCString('titl', capped(label).c_str());
}

void Slider(yRecord& out, const char* name, float minimum, float maximum, float value) {
    out.SetXMLTag("uSlider");
    out.SetCString('name', capped(name).c_str());
    out.SetCString('size', "small");
    out.SetCString('dir.', "v");
    out.SetFloat('rMin', minimum);
    out.SetFloat('rMax', maximum);
    out.SetFloat('valu', value);
}

void Popup(yRecord& out, const char* name, long selection) {
    out.SetXMLTag("uPopup");
    out.SetCString('name', capped(name).c_str());
    out.SetCString('size', "small");
    out.SetCString('dir.', "v");
    out.SetCString('fnID', "small");
    out.SetInt32('minW', 80);
    out.SetInt32('sele', int32_t(selection));
}

void StaticText(yRecord& out, const char* name, const char* title) {
    out.SetXMLTag("uStaticText");
    out.SetCString('name', capped(name).c_str());
    out.SetCString('size', "small");
    out.SetCString('fnID', "small");
    out.SetCString('titl', capped(title).c_str());
}

void NoProperties(yRecord& out, const char* text) {
    out.SetXMLTag("uStaticText");
    out.SetCString('fnID', "large");
    out.SetCString('pin.', "hv");
    out.SetInt32('wght', 1);
    yColor grey;
    grey.red = grey.green = grey.blue = 128;
    grey.alpha = 255;
    out.SetColor('colr', grey);
    out.SetCString('titl', text ? text : "");
}

}  // namespace kaPropertyRecords

uView* NewSliderView(kaGlassBase& glass, uPhoenix& store, const char* name, float minimum, float maximum, float value) {
    yRecord r;
    kaPropertyRecords::Slider(r, name, minimum, maximum, value);
    return build_visible(glass, store, r);
}

uView* NewPopupView(kaGlassBase& glass, uPhoenix& store, const char* name, long selection) {
    yRecord r;
    kaPropertyRecords::Popup(r, name, selection);
    return build_visible(glass, store, r);
}

uView* NewStaticTextView(kaGlassBase& glass, uPhoenix& store, const char* name, const char* title) {
    yRecord r;
    kaPropertyRecords::StaticText(r, name, title);
    return build_visible(glass, store, r);
}

// Takes over the widget on every path: after a failure it has been deleted and the caller must not
// touch it. Each exit deletes just what has not yet been given to a parent, since a title or
// widget already added goes with its row.
long AddPropertyRow(kaGlassBase& glass, uPhoenix& store, uView& container, uView* widget, const char* label) {
    if (!widget) return -1;
    widget->SetPinFlags(uView::kPinVCenter);
    yRecord row_record, label_record;
    kaPropertyRecords::Row(row_record);
    kaPropertyRecords::Label(label_record, label);
    uView* row = build(glass, store, row_record);
    uView* title = row ? build(glass, store, label_record) : nullptr;
    if (!row || !title) {
        delete row;
        delete title;
        delete widget;
        return -1;
    }
    row->SetVisibility(true);
    title->SetVisibility(true);
    title->SetCString('titl', capped(label).c_str());
    if (row->AddChildView(title) != 0) {
        delete title;
        delete row;
        delete widget;
        return -1;
    }
    if (row->AddChildView(widget) != 0) {
        delete row;
        delete widget;
        return -1;
    }
    // By now the row owns both title and widget, so deleting the row is enough.
    if (append(container, row) != 0) {
        delete row;
        return -1;
    }
    return 0;
}

// Unlike the row's label, this text is not capped.
long AddNoPropertiesText(kaGlassBase& glass, uPhoenix& store, uView& container, const char* text) {
    yRecord r;
    kaPropertyRecords::NoProperties(r, text);
    uView* view = build_visible(glass, store, r);
    if (!view) return -1;
    view->SetCString('titl', text ? text : "");
    if (append(container, view) != 0) {
        delete view;
        return -1;
    }
    return 0;
}

// Widgets that are unusable, of another type or fail to build are skipped, and the rest still get
// their rows. The description is only read; the cast is there because the accessor takes a record
// it could change.
void BuildPropertyPanel(const yRecord& description, kaGlassBase& glass, uPhoenix& store, uView& container) {
    glass.ClearPropertyPanel();
    yGUIAccessor widgets(const_cast<yRecord&>(description));
    const long n = widget_count(widgets);
    for (long i = 0; i < n; ++i) {
        yString name, title, hint;
        uView* view = nullptr;
        uint32_t message = 0;
        float minimum = 0, maximum = 0, value = 0, vector[4];
        long selection = 0;
        switch (widgets.WidgetType(i)) {
        case yGUIAccessor::kSlider:
            if (widgets.GetSliderInfo(i, name, title, minimum, maximum, value) != 0 || !usable_range(minimum, maximum))
                continue;
            // The view holds a fraction of the range, not the value itself: 15 in a range of 10 to
            // 20 becomes 5 / 10 = 0.5. StoreParameterWidgets undoes this, so the two must change
            // together.
            view = NewSliderView(glass, store, name.CString(), 0.0f, 100.0f, (value - minimum) / (maximum - minimum));
            message = 'valu';
            break;
        case yGUIAccessor::kPosition:
            if (widgets.GetPositionInfo(i, name, title, hint, vector) != 0) continue;
            view = NewStaticTextView(glass, store, name.CString(), kaLocalized(capped(hint.CString()).c_str()));
            break;
        case yGUIAccessor::kPopup:
            if (widgets.GetPopupInfo(i, name, title, selection) != 0) continue;
            view = NewPopupView(glass, store, name.CString(), selection);
            message = 'sele';
            break;
        default:
            continue;
        }
        if (!view) continue;
        // AddPropertyRow has already deleted the view when it fails, so there is nothing to free
        // before going on.
        if (AddPropertyRow(glass, store, container, view, title.CString()) != 0) continue;
        // The view was named with the capped text, so the handler has to use the same. Position
        // texts have no message and get no handler.
        if (message) glass.AddParameterHandler(capped(name.CString()).c_str(), message);
        view->ForceReLayout(0, 0);
    }
    // Tests the description's own count, so a panel whose widgets were all skipped stays empty
    // without this text.
    if (widgets.WidgetCount() <= 0) AddNoPropertiesText(glass, store, container, "no_properties");
}

// The glass lets go of its side first, while the views still exist. Each child is then detached,
// removed and deleted in that order, and the index stays 0 because the children move up.
void ClearPropertyPanel(kaGlassBase& glass, uView& container) {
    glass.ClearPropertyPanel();
    while (container.ChildCount() > 0) {
        auto* child = static_cast<uView*>(container.Child(0));
        child->DetachFromWindow();
        container.RemoveChild(0);
        delete child;
    }
}

// k counts position widgets only, from 0. The first one, and those after the fourth, get the plain
// key.
const char* PositionHintKey(long k) {
    switch (k) {
    case 1: return "mouse_in_preview_shift";
    case 2: return "mouse_in_preview_alt";
    case 3: return "mouse_in_preview_ctrl";
    default: return "mouse_in_preview";
    }
}

// Goes with PositionHintKey: the same k gives the text shown and the modifier bits that select the
// widget, so the two switches must stay in step. From the fifth widget on all bits are set, which
// accepts any combination.
uint32_t PositionModifierMask(long k) {
    switch (k) {
    case 0: return 0;
    case 1: return 2;
    case 2: return 4;
    case 3: return 1;
    default: return ~0u;
    }
}

void LabelPositionWidgets(yRecord& description) {
    yGUIAccessor widgets(description);
    const long n = widget_count(widgets);
    long k = 0;
    for (long i = 0; i < n; ++i) {
        yString name, title, hint;
        float vector[4];
        // The call fails for a widget that is not a position, and k then does not advance.
        if (widgets.GetPositionInfo(i, name, title, hint, vector) != 0) continue;
        widgets.SetPosition(name.CString(), title.CString(), PositionHintKey(k++), vector);
    }
}

// Copies stored values into the description and leaves the views alone. A slider or popup whose
// parameter is missing, of another type or unreadable keeps the value the description came with.
void LoadParameterWidgets(neFilterAccessor& parameters, kaParameterContext& context, yRecord& description) {
    yGUIAccessor widgets(description);
    const long n = widget_count(widgets);
    const long count = parameters.Param_Count();
    // The first parameter of that type and name; -1 when none.
    auto find = [&](const char* wanted, uint32_t type) {
        for (long p = 0; p < count; ++p) {
            yString pname;
            // The type is compared as well as the name, so a float and an image parameter of the
            // same name are not mixed up.
            if (parameters.Param_Type(p) == type && parameters.Param_Name(p, pname) == 0 &&
                pname == yString(wanted))
                return p;
        }
        return -1L;
    };
    long k = 0;
    for (long i = 0; i < n; ++i) {
        yString name, title, hint;
        float minimum = 0, maximum = 0, value = 0, vector[4];
        long selection = 0;
        switch (widgets.WidgetType(i)) {
        case yGUIAccessor::kSlider: {
            if (widgets.GetSliderInfo(i, name, title, minimum, maximum, value) != 0 || !usable_range(minimum, maximum))
                break;
            const long p = find(name.CString(), kneParamFloat);
            float stored = 0;
            // A stored value that is not finite is ignored, so it cannot reach the slider's
            // fraction.
            if (p >= 0 && parameters.Param_GetFloat(p, &stored) == 0 && std::isfinite(stored))
                widgets.SetSlider(name.CString(), title.CString(), minimum, maximum, stored);
            break;
        }
        case yGUIAccessor::kPosition:
            if (widgets.GetPositionInfo(i, name, title, hint, vector) != 0) break;
            // The numbering has to match LabelPositionWidgets and FindPositionWidgetForModifiers,
            // or the hint would name the wrong key.
            widgets.SetPosition(name.CString(), title.CString(), PositionHintKey(k++), vector);
            break;
        case yGUIAccessor::kPopup: {
            if (widgets.GetPopupInfo(i, name, title, selection) != 0) break;
            const long p = find(name.CString(), kneParamImage);
            int32_t id = 0;
            if (p >= 0 && parameters.Param_GetImageID(p, &id) == 0)
                widgets.SetPopup(name.CString(), title.CString(), context.ImageMenuIndex(id));
            break;
        }
        default:
            break;
        }
    }
}

// Reads the views back into the parameters. Widgets without a view are passed over, and so are
// positions, which have nothing to read.
void StoreParameterWidgets(const yRecord& description, uView& container, neFilterAccessor& parameters) {
    yGUIAccessor widgets(const_cast<yRecord&>(description));
    const long n = widget_count(widgets);
    for (long i = 0; i < n; ++i) {
        yString name, title;
        float minimum = 0, maximum = 0, value = 0;
        long selection = 0;
        switch (widgets.WidgetType(i)) {
        case yGUIAccessor::kSlider: {
            if (widgets.GetSliderInfo(i, name, title, minimum, maximum, value) != 0 || !usable_range(minimum, maximum))
                break;
            // The view is found by its capped name, but the parameter below is added under the
            // full one.
            uView* v = container.ChildByName(capped(name.CString()).c_str(), true);
            if (!v) break;
            // Turns the fraction back into a value: 0.5 in a range of 10 to 20 gives 0.5 * 10 + 10
            // = 15.
            parameters.Param_AddFloat(name.CString(), v->AsFloat('valu', 0.0f) * (maximum - minimum) + minimum);
            break;
        }
        case yGUIAccessor::kPopup: {
            if (widgets.GetPopupInfo(i, name, title, selection) != 0) break;
            uView* v = container.ChildByName(capped(name.CString()).c_str(), true);
            if (!v) break;
            kaInterfaceRef<uwPopup_XI> popup;
            if (popup.Query(v) != 0) break;
            // With no current item nothing is added for this popup.
            const yRecord* item = popup->CurrentItem();
            if (item) parameters.Param_AddImageID(name.CString(), item->AsInt32('rsid', 0));
            break;
        }
        default:
            break;
        }
    }
}

// Returns false, with v and modifiers untouched, when the message carries no point. modifiers may
// be null.
bool PreviewPointToVector(const yRecord& message, const yRect& rect, float v[4], long* modifiers) {
    if (!message.ExistsID('trkP')) return false;
    if (modifiers) *modifiers = message.AsInt32('mods', 0);
    const yPoint p = message.AsPoint('trkP');
    // The edges are inclusive, so 0 to 99 is 100 wide.
    const float w = float(rect.right - rect.left + 1), h = float(rect.bottom - rect.top + 1);
    auto clamp01 = [](float f) { return std::isfinite(f) ? (f < 0 ? 0.0f : f > 1 ? 1.0f : f) : 0.0f; };
    v[0] = clamp01(w > 0 ? float(p.x) / w : 0.0f);
    // The vertical axis is turned over, so the vector grows upwards: y 25 in a height of 100 gives
    // 0.75. Points outside are held to 0 or 1, and a result that is not finite becomes 0.
    v[1] = clamp01(h > 0 ? 1.0f - float(p.y) / h : 0.0f);
    v[2] = 0;
    v[3] = 0;
    return true;
}

// Finds the first position widget whose mask contains all the modifier bits held. When none does,
// it returns false and leaves name and value alone.
bool FindPositionWidgetForModifiers(const yRecord& description, long modifiers, yString& name, float value[4]) {
    yGUIAccessor widgets(const_cast<yRecord&>(description));
    const long n = widget_count(widgets);
    long k = 0;
    for (long i = 0; i < n; ++i) {
        yString wname, title, hint;
        float vector[4];
        if (widgets.GetPositionInfo(i, wname, title, hint, vector) != 0) continue;
        const uint32_t m = PositionModifierMask(k++);
        // With no modifiers the first position widget matches at once. With 2 the first mask, 0,
        // fails and the second, 2, matches. With 6 none of the first four masks has both bits, so
        // just a fifth widget would match.
        if ((m & uint32_t(modifiers)) == uint32_t(modifiers)) {
            name = wname;
            for (int j = 0; j < 4; ++j) value[j] = vector[j];
            return true;
        }
    }
    return false;
}
