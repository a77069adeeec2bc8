// The framework module 'uUrv': its start (after 'korb' and 'Grel') registers the view attribute
// vocabulary (uVocabulary.h), makes the default localisation table and resets the framework's
// process-wide pointers; its stop undoes this. Also the re-entrancy guard uEventProtection.
#pragma once
#include <cstdint>

#include "yBoot.h"
#include "yRect.h"

class uUrv {
public:
    static constexpr uint32_t kModuleID = 'uUrv';

    static void boot_Startup();
    static void boot_Shutdown();
    // The anchor other modules pass to yBoot::Depends.
    static void boot_Module();
    // Registers the vocabulary with the process-wide id registry, then the font table's names
    // (grGrell's pairs); safe to repeat. The number of the vocabulary's pairs the registry refused
    // (a name or id already paired otherwise).
    static long RegisterVocabulary();
    // The border of views with 'osWB': (10, 6, 10, 10).
    static const yRect& DefaultWindowBorder();
};

// Keeps the module in every program that uses the framework.
inline yBootIncludeModule g_urvo_include_module(uUrv::boot_Module);

// One process-wide counter: Enter is true only for the caller that finds nobody inside. Every
// Enter is paired with an Exit, also when it returned false (the event is then not handled).
class uEventProtection {
public:
    static void Startup();
    static void Shutdown();
    static bool Enter();
    static void Exit();
};

// The interface number of the framework's plug-in interfaces ("uXIPlugin", "uXIPluginList"): a
// plug-in compares the number it was built with against uUrvo_InterfaceNumber() of the loaded library.
inline constexpr long kUrvoInterfaceNumber = 1;
extern "C" long uUrvo_InterfaceNumber();
