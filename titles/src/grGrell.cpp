/*
 * Starts the module for the boot registry and remembers whether text can be drawn. A static yBoot
 * object registers the startup and shutdown routines. Startup declares its dependency, registers
 * the four-character keys with their names and then asks fontconfig for a usable font. Only a
 * successful font lookup sets g_started, which GraphicsStarted reports and shutdown clears.
 */
#include "grGrell.h"

#include "yBoot.h"
#include "yStringID.h"
#include "yTrace.h"

#include <fontconfig/fontconfig.h>
#include <atomic>

namespace {

std::atomic<bool> g_started{false};

// Whether fontconfig finds any face for the generic sans-serif family.
bool sans_serif_available()
{
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    if (!pattern)
        return false;
    // Both substitution passes must run before FcFontMatch: they apply the configured aliases and
    // fill in the defaults the pattern leaves open.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* file = nullptr;
    // The file string belongs to match, so it is tested here, before match is destroyed.
    bool ok = match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return ok;
}

}  // namespace

void grGrell::string_defines()
{
    static const struct { int32_t id; const char* name; } keys[] = {
        {'url.', "url"},          {'rect', "rect"},
        {'fit.', "fit"},          {'FFam', "font_family"},
        {'FSiz', "font_size"},    {'titl', "title"},
        {'text', "text"},         {'tmsc', "timescale"},
        {'dura', "duration"},     {'txID', "text_id"},
        {'FSty', "font_style"},   {'shdT', "shadow"},
        {'shdC', "shadow_color"}, {'shdO', "shadow_offset"},
        {'shdB', "shadow_blur"},  {'wdth', "width"},
        {'hght', "height"},       {'flow', "flow"},
        {'bord', "border"},       {'gap.', "gap"},
        {'#inp', "input_count"},  {'just', "justification"},
        {'dPos', "default_position"}, {'fnID', "font_id"},
        {'name', "name"},         {'lang', "language"},
    };
    yStringID* registry = yStringID::Default();
    if (!registry)
        return;
    for (const auto& k : keys)
        registry->Add(k.id, k.name);   // a pair the foundation registered already stays as it is
}

void grGrell::boot_Startup()
{
    yBoot::Depends('korb', yKorb::boot_Module);
    string_defines();
    // FcInit has to succeed before the lookup runs. Without a font the keys stay registered, but
    // g_started remains false.
    if (!FcInit() || !sans_serif_available()) {
        if (yTrace* t = yTrace::Default())
            t->TraceNote("grGrell::boot_Startup -- no font found through fontconfig; text will not be drawn%s\n", "");
        return;
    }
    g_started = true;
}

void grGrell::boot_Shutdown()
{
    // fontconfig stays loaded: pango's font maps of other threads may still hold its objects.
    g_started = false;
}

void grGrell::boot_Module() {}

bool grGrell::GraphicsStarted()
{
    return g_started;
}

namespace {
yBoot g_grell(grGrell::boot_Startup, grGrell::boot_Shutdown, grGrell::kModuleID);
}  // namespace
