// Parameter property panels: the panel of a filter's or transition's parameters, synthesised at
// run time from a parameter description (yGUIAccessor widgets 'slid', 'popu', 'posn'), one labelled
// row per widget, built by the GUI store from records in its own vocabulary; the values moved
// between the panel and a parameter list (neFilterAccessor); mouse work in a preview turned into
// position parameters.
//
// A slider view holds its value as a fraction of the described range ('valu' 0..1) on a view range
// of 0..100. Sliders with an empty or non-finite range are neither built, loaded nor stored.
// Descriptions come from renderers: at most kMaxPropertyWidgets widgets are used and their texts
// are cut to kMaxPropertyText bytes.
//
// Threads: the owning window's handler thread, under its view-table lock where the callers say so.
#pragma once
#include <cstdint>

class kaGlassBase;
class kaParameterContext;
class neFilterAccessor;
class uPhoenix;
class uView;
class yRecord;
struct yRect;
class yString;

inline constexpr long kMaxPropertyWidgets = 256;
inline constexpr unsigned long kMaxPropertyText = 255;

// The records handed to the store (each record's tag is its class).
namespace kaPropertyRecords {
void Row(yRecord& out);
void Label(yRecord& out, const char* label);
void Slider(yRecord& out, const char* name, float minimum, float maximum, float value);
void Popup(yRecord& out, const char* name, long selection);
void StaticText(yRecord& out, const char* name, const char* title);
void NoProperties(yRecord& out, const char* text);
}  // namespace kaPropertyRecords

// Starts the glass's handler list anew and adds a row per widget of the description to the
// container; a description without widgets gets the "no_properties" text.
void BuildPropertyPanel(const yRecord& description, kaGlassBase& glass, uPhoenix& store, uView& container);
// Removes the glass's parameter handlers and deletes the container's children.
void ClearPropertyPanel(kaGlassBase& glass, uView& container);
// A row of label and widget appended to the container. 0; -1 when a view cannot be built (the
// widget is deleted then).
long AddPropertyRow(kaGlassBase& glass, uPhoenix& store, uView& container, uView* widget, const char* label);
// Views built by the store, visible; null when the store fails.
uView* NewSliderView(kaGlassBase& glass, uPhoenix& store, const char* name, float minimum, float maximum, float value);
uView* NewPopupView(kaGlassBase& glass, uPhoenix& store, const char* name, long selection);
uView* NewStaticTextView(kaGlassBase& glass, uPhoenix& store, const char* name, const char* title);
// The grey text, titled with text as it is. 0 or -1.
long AddNoPropertiesText(kaGlassBase& glass, uPhoenix& store, uView& container, const char* text);

// Writes the stored values into the description before building.
void LoadParameterWidgets(neFilterAccessor& parameters, kaParameterContext& context, yRecord& description);
// Reads the panel's values into the parameters (sliders and image popups).
void StoreParameterWidgets(const yRecord& description, uView& container, neFilterAccessor& parameters);
// Gives every position widget its hint for its order.
void LabelPositionWidgets(yRecord& description);
// The hint key of the k-th position widget and the modifier mask that drives it.
const char* PositionHintKey(long k);
uint32_t PositionModifierMask(long k);
// A 'trkP' point of the message as (x, 1 - y, 0, 0) fractions of the rectangle, clamped to 0..1,
// and 'mods'. False when the message has no point.
bool PreviewPointToVector(const yRecord& message, const yRect& rect, float v[4], long* modifiers);
// The position widget the modifiers drive: its name and value. False when none.
bool FindPositionWidgetForModifiers(const yRecord& description, long modifiers, yString& name, float value[4]);
