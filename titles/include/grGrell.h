// grGrell: the 'Grel' module of the title and picture library. Its start registers the title and font
// key names and starts the graphics (fontconfig's configuration, so the first text drawn does not pay
// for it); its stop ends nothing that pictures or fonts still alive would need.
#pragma once
#include <cstdint>

class grGrell {
public:
    static constexpr uint32_t kModuleID = 'Grel';

    static void boot_Startup();
    static void boot_Shutdown();
    // The anchor other modules pass to their dependency declaration.
    static void boot_Module();
    // Registers the title and font key names with the identifier registry.
    static void string_defines();
    // True once the graphics started (fontconfig loaded and a sans-serif face found).
    static bool GraphicsStarted();
};
