// The shot editor's text panel.
#include "kaseTextGlass.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "grVeilRecord.h"
#include "kaAssetManager.h"
#include "kaAssetViewRef.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaEditorPlayer.h"
#include "kaMediaGridGlass.h"
#include "kaMediaGridSource.h"
#include "kaShotUtils.h"
#include "neRenderer.h"
#include "neRendererList.h"
#include "uChooseFont.h"
#include "uView.h"
#include "yColor.h"
#include "yTable.h"
#include "kaRecordCodes.h"

namespace {

// ChooseFont puts this code into its request as 'what', and handle_Default looks for the same code
// to know that a message is the font answer meant for ApplyFont.
constexpr uint32_t kFontAnswer = 'kaTP';
constexpr const char* kTextViews[3] = {"kase_veil_text_1", "kase_veil_text_2", "kase_veil_text_3"};
constexpr const char* kAaViews[3] = {"kase_veil_Aa_1", "kase_veil_Aa_2", "kase_veil_Aa_3"};
constexpr const char* kColorViews[3] = {"kase_veil_color_1", "kase_veil_color_2", "kase_veil_color_3"};
// Parallel to kJustWords: the command word at index j stores the code at index j. "center" is
// index 1, so it stores "hv", which JustificationIndex turns back into entry 1.
constexpr const char* kJustCodes[3] = {"lv", "hv", "rv"};
constexpr const char* kJustWords[3] = {"left", "center", "right"};

}  // namespace

kaseTextGlass::kaseTextGlass(kaDocumentController* controller, kaseEditor* editor) : kasePanelGlass(controller, editor) {}

// The grid was given both source_ and view_, and the source was given view_, so they go in the
// order grid, source, view. All three are null when Setup found no asset manager.
kaseTextGlass::~kaseTextGlass() {
    StopObservingAssets();
    gridflow_.Reset();
    delete grid_;
    delete source_;
    if (view_) view_->Release();
}

long kaseTextGlass::JustificationIndex(const char* code) {
    // Null has to be caught before code[0] is read. An empty string needs no such test: its
    // terminator matches neither letter and gives 0, which is what LoadTexts relies on when it
    // passes "".
    if (!code) return 0;
    return code[0] == 'h' ? 1 : code[0] == 'r' ? 2 : 0;
}

void kaseTextGlass::Setup() {
    for (const char* name : kTextViews) {
        AddRouter(name, kText, &kaseTextGlass::OnText);
        AddRouter(name, 'focu', &kaseTextGlass::OnFocus);
    }
    AddRouter("kase_text_tmpl_gridflow", 'selC', &kaseTextGlass::OnTemplateSelected);
    // The view id that AddRouter returns is kept for show_background and OnBackgroundAlpha. Both
    // treat 0 as "no slider".
    alpha_view_ = AddRouter("kase_veil_bg_alpha", kValue, &kaseTextGlass::OnBackgroundAlpha);
    AddRouter("kase_veil_bg_alpha", 'trkB', &kaseTextGlass::OnBackgroundAlphaBegin);
    AddRouter("kase_veil_bg_alpha", 'trkE', &kasePanelGlass::RefreshAndNotify);
    // Without an asset manager the grid, view and source stay null and the panel still edits
    // texts, so the other methods test these pointers before use.
    if (kaAssetManager* assets = editor_->AssetManager()) {
        grid_ = new kaMediaGridGlass(Purse());
        view_ = kaAssetViewRef::Create(assets);
        source_ = new kaMediaGridSource(&Purse(), assets, controller_->IconMaker());
        source_->SetView(view_);
        source_->SetIconScaleHundredths(30);
        grid_->SetView(view_);
        grid_->SetSource(source_);
        grid_->SetViewNames("kase_text_tmpl_gridflow", "kase_text_tmpl_searchfield", "kase_text_tmpl_popup",
                            "kase_text_tmpl_biggger", "kase_text_tmpl_smaller", "kase_text_tmpl_helparea");
        EmbedGlass(grid_);
    }
    LockWrite();
    if (const long id = ViewIDByName("kase_text_tmpl_gridflow")) gridflow_.Query(ViewByID(id), kuwGridFlow_XI);
    for (int i = 0; i < 3; ++i) {
        text_views_[i] = ViewIDByName(kTextViews[i]);
        aa_views_[i] = ViewIDByName(kAaViews[i]);
        color_views_[i] = ViewIDByName(kColorViews[i]);
        // An id of 0 means the view was not found under that name; it is skipped here and wherever
        // the arrays are used.
        for (long id : {text_views_[i], aa_views_[i], color_views_[i]})
            if (uView* v = id ? ViewByID(id) : nullptr) v->SetGhosted(false);
    }
    if (source_) source_->SetFrozen(false);
    if (gridflow_) gridflow_->Reload();
    UnlockWrite();
}

void kaseTextGlass::StartObserving() {
    if (view_) ObserveAssets(editor_->AssetManager(), {view_->ViewID()});
}

void kaseTextGlass::RemoveHandlers() {
    StopObservingAssets();
    LockWrite();
    gridflow_.Reset();
    UnlockWrite();
}

float kaseTextGlass::aspect() {
    kaEditorPlayer* player = editor_->EditorPlayer();
    // A missing player and a frame aspect of 0 both end as 1.5, so PlaceVeilAtDefault is not
    // handed a zero aspect.
    const float a = player ? player->FrameAspect() : 0.0f;
    return a == 0.0f ? 1.5f : a;
}

// ---------------------------------------------------------------- the title

long kaseTextGlass::template_title(long asset_id, yRecord& out) {
    kaAssetManager* assets = editor_->AssetManager();
    if (!assets || !asset_id) return -1;
    const int32_t track = assets->TrackID(asset_id, 0);
    neRenderer* r = nullptr;
    if (!track || !assets->Renderers().BorrowRenderer(track, &r) || !r) return -1;
    // The renderer is on loan until ReturnRenderer, so the outcome is kept in ok and the loan ends
    // before either result is returned.
    const bool ok = r->GetDescription(out, false);
    assets->Renderers().ReturnRenderer(track);
    return ok ? 0 : -1;
}

// Index 0 is taken in view_, the same asset view the grid was given. 0 means no manager or no
// view, and template_title refuses 0.
long kaseTextGlass::first_template() {
    kaAssetManager* assets = editor_->AssetManager();
    if (!assets || !view_) return 0;
    return assets->AssetIDAtIndex(view_->ViewID(), 0);
}

// Works in two passes: look under the event's lock, let go to choose a template, then lock and
// look again, because the channel may have gained a title in between. False covers both "nothing
// to do" and "could not be made".
bool kaseTextGlass::EnsureTitleAsset() {
    kaAssetManager* assets = editor_->AssetManager();
    const kaEventAccessor& edited = editor_->EditedEvent();
    if (!assets || !edited.IsValid()) return false;
    // Whether the channel lacks its title, under the event's lock.
    auto lacks_title = [&](kaEventAccessor& channel) {
        yRecord existing;
        // True only when the channel loads and has no usable source: source 0 gives true, source
        // 12 with a readable asset record gives false, source 12 without one gives true. A channel
        // that fails to load gives false, so nothing is made for it.
        return LoadEditedEvent(*this, channel) == 0 &&
               !(channel.SourceID() && assets->GetAsset(channel.SourceID(), existing) == 0);
    };
    if (edited.LockWrite() != 0) return false;
    kaEventAccessor probe;
    const bool lacks = lacks_title(probe);
    edited.UnlockWrite();
    if (!lacks) return false;
    // The template is chosen in the grid before the event is locked again: the view table comes
    // before the theater.
    long chosen = 0;
    if (grid_) {
        LockWrite();
        grid_->SelectAsset(first_template());
        // The choice is read back from the grid instead of being taken from first_template, so a
        // selection that did not take leaves 0 and ends the attempt below.
        if (grid_->SelectedAssetID(chosen) != 0) chosen = 0;
        UnlockWrite();
    }
    if (!chosen || edited.LockWrite() != 0) return false;
    bool made = false;
    kaEventAccessor channel;
    if (lacks_title(channel)) {
        yRecord title;
        long asset = 0;
        // The description has to be in the channel before SetEventSource binds the new asset,
        // since binding is when the title's renderer takes it.
        if (template_title(chosen, title) == 0 && channel.SetVeilRecord(&title) == 0) {
            channel.IncrementTimestamp();
            if (assets->AddTitleAsset("", nullptr, &asset) == 0 && asset) {
                editor_->SetEventSource(asset, channel);
                kaShotUtils::PlaceVeilAtDefault(title, channel, aspect(), 1.0f);
                editor_->Changed();
                made = true;
            }
        }
    }
    edited.UnlockWrite();
    // Done after the event is unlocked: a panel update takes the view-table lock, which must come
    // before the theater. The nested update ends by itself, because the channel now has its title
    // and EnsureTitleAsset returns early.
    if (made) {
        Refresh();
        editor_->UpdatePanels();
    }
    return made;
}

long kaseTextGlass::GetEditedTitle(yRecord& out) {
    // The result is ignored on purpose: false is also the normal answer for a channel that already
    // has a title. The load below decides.
    EnsureTitleAsset();
    kaEventAccessor channel;
    if (LoadEditedEvent(*this, channel) != 0) return -1;
    return channel.GetVeilRecord(out);
}

long kaseTextGlass::SetEditedTitle(const yRecord& title) {
    kaEventAccessor channel;
    if (LoadEditedEventForWrite(*this, channel) != 0) return -1;
    if (channel.SetVeilRecord(&title) != 0) return -1;
    channel.IncrementTimestamp();
    // The title's renderer takes the new description when the channel is bound again.
    editor_->SetEventSource(channel.SourceID(), channel);
    return 0;
}

// ---------------------------------------------------------------- load

void kaseTextGlass::show_background(const yRecord& title) {
    grVeilRecord veil(const_cast<yRecord*>(&title));
    uView* alpha = alpha_view_ ? ViewByID(alpha_view_) : nullptr;
    if (!alpha) return;
    // The stored alpha is a byte and the slider runs from 0 to 1, so 51 shows as 0.2. Without a
    // background colour the slider keeps its value and its parent is hidden instead. Both callers
    // hold the view-table write lock.
    if (veil.HasBackGroundColor()) alpha->SetFloat(kValue, float(veil.BackGroundColor().alpha) / 255.0f, 2);
    if (uView* parent = alpha->Parent()) {
        parent->SetVisibility(veil.HasBackGroundColor());
        parent->ForceReLayout(0, 0);
    }
}

void kaseTextGlass::show_justification(long line, const char* code) {
    char name[24];
    std::snprintf(name, sizeof name, "veil_just_%ld", line);
    if (uView* v = ViewFindByName(name)) v->SetInt32(kSelected, int32_t(JustificationIndex(code)), 2);
}

void kaseTextGlass::LoadTexts() {
    yRecord title;
    if (GetEditedTitle(title) != 0) {
        LockWrite();
        for (int i = 0; i < 3; ++i) {
            if (uView* v = text_views_[i] ? ViewByID(text_views_[i]) : nullptr) v->SetCString(kText, "", 2);
            show_justification(i + 1, "");
        }
        UnlockWrite();
        return;
    }
    // veil works on title itself, not on a snapshot, so the template copied into title further
    // down is what the second loop reads.
    grVeilRecord veil(&title);
    bool any = false;
    for (long n = 1; n <= 3; ++n) {
        grVeilRecord::Text t;
        any |= veil.GetText(t, n) == 0;
    }
    // A title in which none of the three lines can be read is replaced by the first template. The
    // local copy follows only when the channel took the new title, so the views show what is
    // stored.
    if (!any) {
        yRecord fresh;
        if (template_title(first_template(), fresh) == 0 && SetEditedTitle(fresh) == 0) title.Copy(fresh, true, false);
    }
    LockWrite();
    for (long n = 1; n <= 3; ++n) {
        grVeilRecord::Text t;
        // A line the title lacks is skipped and its view keeps what it showed.
        if (veil.GetText(t, n) != 0) continue;
        if (uView* v = text_views_[n - 1] ? ViewByID(text_views_[n - 1]) : nullptr) v->SetCString(kText, t.String(""), 2);
        show_justification(n, t.FontJust(""));
    }
    show_background(title);
    UnlockWrite();
    // The title's 'runi' string is looked up as an asset's unique name so that the grid can show
    // that asset selected. An empty or unknown name leaves the selection alone.
    const char* runi = title.AsCString('runi', "");
    if (*runi && grid_)
        if (kaAssetManager* assets = editor_->AssetManager())
            if (const long id = assets->FindAssetByUniqueName(runi)) {
                LockWrite();
                grid_->SelectAsset(id);
                UnlockWrite();
            }
}

void kaseTextGlass::PanelUpdate() {
    if (grid_)
        if (yRecord* criteria = editor_->CurrentCriteria()) {
            // The criteria reach the grid before LoadTexts runs, because LoadTexts may have to
            // make a title from the first template of the grid's view.
            grid_->SetCriteria(criteria);
            LockWrite();
            grid_->ApplyCriteria(true);
            UnlockWrite();
        }
    LoadTexts();
}

// The reverse of PanelUpdate: the grid's criteria are copied back into the editor's record.
// Nothing is copied unless both exist.
void kaseTextGlass::Refresh() {
    yRecord* criteria = editor_->CurrentCriteria();
    if (grid_ && grid_->Criteria() && criteria) criteria->Copy(*grid_->Criteria(), true, false);
}

// ---------------------------------------------------------------- handlers

long kaseTextGlass::line_of_view(const yRecord* message) const {
    const long id = message ? long(yTable::Msg_RecordID(message)) : 0;
    // Lines count from 1 while the arrays count from 0, so 0 is free to mean "not a text line".
    // The test of id keeps a message without an id from matching a line whose view was never
    // found, as both would be 0.
    for (int i = 0; i < 3; ++i)
        if (id && text_views_[i] == id) return i + 1;
    return 0;
}

bool kaseTextGlass::OnTemplateSelected(uint32_t, yRecord*, yRecord*, yRecord*) {
    // The mark comes first so that undo returns to the title as it was before the template
    // replaced it.
    MarkUndo(*this);
    ApplyTemplate();
    editor_->Changed();
    return true;
}

// Takes the fonts, colours and placement of the selected template but keeps the words the user has
// typed. The new title is built in a local record and stored only after the view-table lock is
// released.
void kaseTextGlass::ApplyTemplate() {
    long chosen = 0;
    if (!grid_) return;
    LockWrite();
    if (grid_->SelectedAssetID(chosen) != 0) chosen = 0;
    UnlockWrite();
    yRecord title;
    if (!chosen || template_title(chosen, title) != 0) return;
    grVeilRecord veil(&title);
    LockWrite();
    for (long n = 1; n <= 3; ++n) {
        grVeilRecord::Text t;
        if (veil.GetText(t, n) != 0) continue;
        uView* v = text_views_[n - 1] ? ViewByID(text_views_[n - 1]) : nullptr;
        // The text now in the view replaces the template's sample text. A line without a view gets
        // an empty string.
        t.SetString(v ? v->AsCString(kText, "") : "");
        show_justification(n, t.FontJust(""));
    }
    show_background(title);
    UnlockWrite();
    if (SetEditedTitle(title) != 0) return;
    const kaEventAccessor& edited = editor_->EditedEvent();
    // Placement needs the event's write lock, taken only after the views are unlocked. If the lock
    // fails, the template stays applied and just the placement is left out.
    if (edited.LockWrite() == 0) {
        kaEventAccessor channel;
        if (LoadEditedEventForWrite(*this, channel) == 0) kaShotUtils::PlaceVeilAtDefault(title, channel, aspect(), 1.0f);
        edited.UnlockWrite();
    }
    Refresh();
    editor_->UpdatePanels();
}

bool kaseTextGlass::OnText(uint32_t, yRecord* message, yRecord* new_values, yRecord*) {
    const long line = line_of_view(message);
    if (!line) return true;
    yRecord title;
    if (GetEditedTitle(title) != 0) return true;
    // One mark covers a run of typing: after a focus change the first letter of "abc" marks and
    // the next two do not. The mark sits before SetEditedTitle so it holds the old text.
    if (mark_before_typing_) {
        mark_before_typing_ = false;
        MarkUndo(*this);
    }
    LockRead();
    uView* v = ViewByID(text_views_[line - 1]);
    // The text goes into a yString while the read lock is held, because it is used after the lock
    // is released.
    const yString text(v ? v->AsCString(kText, "") : "");
    UnlockRead();
    grVeilRecord veil(&title);
    grVeilRecord::Text t;
    if (veil.GetText(t, line) == 0) {
        t.SetString(text.CString());
        SetEditedTitle(title);
    }
    editor_->Changed();
    (void)new_values;
    return true;
}

bool kaseTextGlass::OnFocus(uint32_t, yRecord* message, yRecord* new_values, yRecord*) {
    mark_before_typing_ = true;
    const long line = line_of_view(message);
    if (!line || !uChooseFont::IsFontPanelVisible()) return true;
    if (new_values && new_values->AsBool('focu', false)) {
        hide_font_pending_ = false;
        ChooseFont(line);
    } else {
        hide_font_pending_ = true;
        OneShot_Start(100);
    }
    return true;
}

void kaseTextGlass::OneShot_Fire() {
    // The one-shot itself is not cancelled when a line gains focus, so the flag tells whether the
    // hiding is still wanted.
    if (hide_font_pending_) {
        hide_font_pending_ = false;
        uChooseFont::SetFontPanelVisibility(false);
    }
}

bool kaseTextGlass::OnBackgroundAlphaBegin(uint32_t, yRecord*, yRecord*, yRecord*) {
    // Marked once at the start of the drag, so all the values the drag passes through undo as one
    // step.
    MarkUndo(*this);
    return true;
}

bool kaseTextGlass::OnBackgroundAlpha(uint32_t, yRecord*, yRecord*, yRecord*) {
    yRecord title;
    if (GetEditedTitle(title) != 0) return true;
    LockRead();
    uView* v = alpha_view_ ? ViewByID(alpha_view_) : nullptr;
    float value = v ? v->AsFloat(kValue, 1.0f) : 1.0f;
    UnlockRead();
    // The clamp below would let NaN through, since its comparisons are false, and converting NaN
    // to a byte is undefined. The title stays unchanged.
    if (!std::isfinite(value)) return true;
    value = value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value;
    grVeilRecord veil(&title);
    yColor colour = veil.BackGroundColor();
    // The conversion cuts off the fraction: 0.5 becomes 127, which show_background would show as
    // about 0.498.
    colour.alpha = uint8_t(value * 255.0f);
    veil.SetBackGroundColor(colour);
    SetEditedTitle(title);
    editor_->Changed();
    return true;
}

// ---------------------------------------------------------------- commands

bool kaseTextGlass::HandleCommand(const char* command) {
    // The window goes on with every command, also those acted on here.
    Commands().Handle(*this, command);
    return false;
}

const kaCommandTable<kaseTextGlass>& kaseTextGlass::Commands() {
    using G = kaseTextGlass;
    constexpr auto kFiles = kaCommandFrom::kDescription;
    static const kaCommandRow<G> rows[] = {
        // A text line's font, color and justification buttons: "cmd_text_<line>_...".
        {"cmd_text_*",
         [](G& g, const char* command) {
             // Each possible name is built and compared: "cmd_text_2_just_center" matches at n =
             // 2, j = 1 and calls SetJustification(2, "hv"). A command that shares the prefix but
             // matches no name does nothing.
             for (long n = 1; n <= 3; ++n) {
                 char name[48];
                 std::snprintf(name, sizeof name, "cmd_text_%ld_Aa", n);
                 if (std::strcmp(command, name) == 0) g.ChooseFont(n);
                 std::snprintf(name, sizeof name, "cmd_text_%ld_color", n);
                 if (std::strcmp(command, name) == 0) g.ChooseTextColor(n);
                 for (int j = 0; j < 3; ++j) {
                     std::snprintf(name, sizeof name, "cmd_text_%ld_just_%s", n, kJustWords[j]);
                     if (std::strcmp(command, name) == 0) g.SetJustification(n, kJustCodes[j]);
                 }
             }
             return false;
         },
         nullptr, kFiles},
        {"cmd_kase_veil_color_bg", [](G& g, const char*) { g.ChooseBackgroundColor(); return false; }, nullptr, kFiles},
    };
    static const kaCommandTable<G> table(rows);
    return table;
}

bool kaseTextGlass::handle_Default(uint32_t what, yRecord* message, yRecord*, yRecord*) {
    // The answer arrives as a message some time after ChooseFont returned. The result is false for
    // it too, so the caller treats it like any other message.
    if (what == kFontAnswer && message) ApplyFont(*message);
    return false;
}

void kaseTextGlass::ChooseFont(long line) {
    EnsureTitleAsset();
    yRecord title;
    kaEventAccessor channel;
    if (LoadEditedEvent(*this, channel) != 0 || channel.GetVeilRecord(title) != 0) return;
    grVeilRecord::Text t;
    if (grVeilRecord(&title).GetText(t, line) != 0 || !t.Record()) return;
    yRecord request;
    // The request starts as a copy of the line's own record, so it carries the present font. The
    // line number travels along as "text_id", which is how ApplyFont knows which line the answer
    // belongs to.
    request.Copy(*t.Record(), true, false);
    request.SetInt32('what', int32_t(kFontAnswer));
    request.SetInt32("text_id", int32_t(line));
    if (uSash* sash = OwnerSash()) sash->ChooseFont_AskUser(request);
}

void kaseTextGlass::ApplyFont(const yRecord& answer) {
    MarkUndo(*this);
    EnsureTitleAsset();
    yRecord title;
    kaEventAccessor channel;
    if (LoadEditedEvent(*this, channel) != 0 || channel.GetVeilRecord(title) != 0) return;
    const long line = answer.AsInt32("text_id", -1);
    grVeilRecord::Text t;
    if (grVeilRecord(&title).GetText(t, line) != 0) return;
    const char* family = answer.AsCString('FFam', nullptr);
    const int32_t size = answer.AsInt32('FSiz', 0);
    // An answer without a family or with a size of 0 or less leaves the line's font as it was.
    if (!family || !*family || size <= 0) return;
    // The old id is emptied so that it does not stand beside a family it does not belong to.
    t.SetFontID("");
    t.SetFontFamily(family);
    t.SetFontStyle(answer.AsCString('FSty', ""));
    t.SetFontSize(size);
    SetEditedTitle(title);
    editor_->Changed();
}

void kaseTextGlass::ChooseTextColor(long line) {
    yRecord title;
    yColor colour(0, 0, 0, 255);
    grVeilRecord::Text t;
    if (GetEditedTitle(title) == 0 && grVeilRecord(&title).GetText(t, line) == 0) colour = t.Color(colour);
    // Without an owner window, or when the chooser returns anything but 0, neither the title nor
    // the undo stack is touched.
    if (!OwnerSash() || OwnerSash()->ChooseColor_AskUser(colour, nullptr) != 0) return;
    MarkUndo(*this);
    // The title is loaded again after the chooser closes, so the colour goes into the present
    // title and not into the one read before asking.
    if (GetEditedTitle(title) != 0 || grVeilRecord(&title).GetText(t, line) != 0) return;
    t.SetColor(colour);
    SetEditedTitle(title);
    editor_->Changed();
}

void kaseTextGlass::SetJustification(long line, const char* code) {
    yRecord title;
    if (GetEditedTitle(title) != 0) return;
    grVeilRecord::Text t;
    // Pressing the button of the justification already set ends here, so it adds no empty undo
    // step.
    if (grVeilRecord(&title).GetText(t, line) != 0 || std::strcmp(t.FontJust(""), code) == 0) return;
    MarkUndo(*this);
    t.SetFontJust(code);
    SetEditedTitle(title);
    editor_->Changed();
}

void kaseTextGlass::ChooseBackgroundColor() {
    yRecord title;
    if (GetEditedTitle(title) != 0) return;
    grVeilRecord veil(&title);
    // Only a title that already has a background colour can change it; none is added here.
    if (!veil.HasBackGroundColor()) return;
    const yColor old = veil.BackGroundColor();
    yColor colour = old;
    if (!OwnerSash() || OwnerSash()->ChooseColor_AskUser(colour, nullptr) != 0) return;
    MarkUndo(*this);
    // Opacity belongs to the slider, so the chooser's alpha is dropped: with an old alpha of 128,
    // picking an opaque red stores red at 128.
    colour.alpha = old.alpha;
    veil.SetBackGroundColor(colour);
    SetEditedTitle(title);
    editor_->Changed();
}
