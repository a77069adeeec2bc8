// The live path's front door: the typed layers, output kinds and take results, and the one place
// where each of them turns into the integers that documents, records, state records, GUI
// descriptions and peers hold, and back.
//
// Every conversion from an integer refuses (nullopt) what it does not know; the caller decides the
// fallback. No locks, no allocation; everything here is constexpr.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "foOutputAccessor.h"

// ---------------------------------------------------------------- layers

// The five layers, bottom to top.
enum class kaLayer : int32_t {
    kAudio,
    kUnderlay,
    kNormal,
    kOverlay,
    kTitles,
};
inline constexpr size_t kkaLayerCount = 5;

// The integers of a layer, as they are stored:
//   code        the four-character code: state records ('layr' types, selected shots by code),
//               window messages, the buttons' "layer" text in GUI descriptions;
//   number      the players' layer number (take items, live containers) and the shot asset's layer;
//   list_index  the layer lists' position, top first: the boxes' "layer" number in GUI descriptions;
//   slot        the preview and editor players' slot, bottom first (its z-order).
struct kaLayerNumbers {
    kaLayer layer;
    uint32_t code;
    int32_t number;
    int32_t list_index;
    int32_t slot;
};
inline constexpr kaLayerNumbers kkaLayerNumbers[kkaLayerCount] = {
    // layer             code    number  list_index  slot
    {kaLayer::kAudio, 'audi', 4, 5, 0},
    {kaLayer::kUnderlay, 'undr', 3, 4, 1},
    {kaLayer::kNormal, 'norm', 2, 3, 2},
    {kaLayer::kOverlay, 'over', 1, 2, 3},
    {kaLayer::kTitles, 'text', 5, 1, 4},
};

// Shared by the numbers tables below: Key is a row's enum member.
namespace kaSwitcherDetail {
// Whether each row sits at its enum value's index.
template <auto Key, class Row, size_t N>
constexpr bool rows_in_order(const Row (&table)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (size_t(table[i].*Key) != i) return false;
    return true;
}

// The enum value of the row whose column holds value; none when no row does.
template <auto Key, class Row, size_t N, class T>
constexpr auto find(const Row (&table)[N], T Row::*column, T value) {
    using Enum = std::remove_cv_t<std::remove_reference_t<decltype(table[0].*Key)>>;
    for (const Row& r : table)
        if (r.*column == value) return std::optional<Enum>(r.*Key);
    return std::optional<Enum>();
}

static_assert(rows_in_order<&kaLayerNumbers::layer>(kkaLayerNumbers),
              "kkaLayerNumbers holds one row per layer, in the enum's order");

constexpr const kaLayerNumbers& row(kaLayer layer) { return kkaLayerNumbers[size_t(layer)]; }

template <class T>
constexpr std::optional<kaLayer> find_layer(T kaLayerNumbers::*column, T value) {
    return find<&kaLayerNumbers::layer>(kkaLayerNumbers, column, value);
}
}  // namespace kaSwitcherDetail

constexpr uint32_t kaLayerCode(kaLayer layer) { return kaSwitcherDetail::row(layer).code; }
constexpr int32_t kaLayerNumber(kaLayer layer) { return kaSwitcherDetail::row(layer).number; }
constexpr int32_t kaLayerListIndex(kaLayer layer) { return kaSwitcherDetail::row(layer).list_index; }
constexpr int32_t kaLayerSlot(kaLayer layer) { return kaSwitcherDetail::row(layer).slot; }

constexpr std::optional<kaLayer> kaLayerForCode(uint32_t code) {
    return kaSwitcherDetail::find_layer(&kaLayerNumbers::code, code);
}
constexpr std::optional<kaLayer> kaLayerForNumber(int32_t number) {
    return kaSwitcherDetail::find_layer(&kaLayerNumbers::number, number);
}
constexpr std::optional<kaLayer> kaLayerForListIndex(int32_t list_index) {
    return kaSwitcherDetail::find_layer(&kaLayerNumbers::list_index, list_index);
}
constexpr std::optional<kaLayer> kaLayerForSlot(int32_t slot) {
    return kaSwitcherDetail::find_layer(&kaLayerNumbers::slot, slot);
}

// Where a layer code arrives (arguments, messages, views), a code no layer has means 'norm'.
constexpr kaLayer kaLayerForCodeOrNormal(uint32_t code) { return kaLayerForCode(code).value_or(kaLayer::kNormal); }

// The layers in the lists' order, top first ('text' 'over' 'norm' 'undr' 'audi').
inline constexpr std::array<kaLayer, kkaLayerCount> kkaLayersListed = [] {
    std::array<kaLayer, kkaLayerCount> a{};
    for (const kaLayerNumbers& r : kkaLayerNumbers) a[size_t(r.list_index - 1)] = r.layer;
    return a;
}();

// ---------------------------------------------------------------- output kinds

enum class kaOutputKind : int32_t {
    kRecording,
    kBroadcast,
};
inline constexpr size_t kkaOutputKindCount = 2;

// What a recording start does with a file that an unnumbered recording output names and that
// exists already: keep it (the recording takes the first free numbered name beside it), or
// replace it.
enum class kaExistingRecording { kKeep, kReplace };

// The integers of an output kind:
//   actions      the actions layer's kind argument (StartOutputs, StopOutputs and the rest);
//   window       the output settings window's kind (the opener's first value);
//   panel        the kind handed to a format plug-in's destination panel;
//   output_type  the outputs' type ('mOyp') in output records.
struct kaOutputKindNumbers {
    kaOutputKind kind;
    int32_t actions;
    int32_t window;
    int32_t panel;
    int32_t output_type;
};
inline constexpr kaOutputKindNumbers kkaOutputKindNumbers[kkaOutputKindCount] = {
    // kind                   actions  window  panel  output_type
    {kaOutputKind::kRecording, 0, 1, 4, fo_output_archive},
    {kaOutputKind::kBroadcast, 1, 0, 2, fo_output_streaming},
};

namespace kaSwitcherDetail {
static_assert(rows_in_order<&kaOutputKindNumbers::kind>(kkaOutputKindNumbers),
              "kkaOutputKindNumbers holds one row per kind, in the enum's order");

constexpr const kaOutputKindNumbers& row(kaOutputKind kind) { return kkaOutputKindNumbers[size_t(kind)]; }

constexpr std::optional<kaOutputKind> find_kind(int32_t kaOutputKindNumbers::*column, int32_t value) {
    return find<&kaOutputKindNumbers::kind>(kkaOutputKindNumbers, column, value);
}
}  // namespace kaSwitcherDetail

constexpr int32_t kaOutputKindActions(kaOutputKind kind) { return kaSwitcherDetail::row(kind).actions; }
constexpr int32_t kaOutputKindWindow(kaOutputKind kind) { return kaSwitcherDetail::row(kind).window; }
constexpr int32_t kaOutputKindPanel(kaOutputKind kind) { return kaSwitcherDetail::row(kind).panel; }
constexpr int32_t kaOutputKindType(kaOutputKind kind) { return kaSwitcherDetail::row(kind).output_type; }

constexpr std::optional<kaOutputKind> kaOutputKindForActions(int32_t actions) {
    return kaSwitcherDetail::find_kind(&kaOutputKindNumbers::actions, actions);
}
constexpr std::optional<kaOutputKind> kaOutputKindForWindow(int32_t window) {
    return kaSwitcherDetail::find_kind(&kaOutputKindNumbers::window, window);
}
constexpr std::optional<kaOutputKind> kaOutputKindForPanel(int32_t panel) {
    return kaSwitcherDetail::find_kind(&kaOutputKindNumbers::panel, panel);
}
constexpr std::optional<kaOutputKind> kaOutputKindForType(int32_t output_type) {
    return kaSwitcherDetail::find_kind(&kaOutputKindNumbers::output_type, output_type);
}

// ---------------------------------------------------------------- take results

// What became of a take, and why it was refused; RunTake also writes it as 'tkRf' (int32) into the
// take counter record, which the main window shows.
enum class [[nodiscard("a refused take says why")]] kaTakeResult : int32_t {
    kTaken = 0,
    kNothingCued = 1,         // no layer had a shot cued
    kTransitionRunning = 2,   // a whole-screen transition still runs: nothing was taken
    kUnchanged = 3,           // the layers refused the shots
};
inline constexpr uint32_t kkaTakeResultCode = 'tkRf';
