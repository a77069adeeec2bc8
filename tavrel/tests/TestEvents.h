// Events the test modules and test plug-ins report, in order (see jig_test_event).
#pragma once
#include <string>
#include <vector>

std::vector<std::string>& TestEvents();
// Appends one event (the test plug-ins call it through dlsym).
extern "C" void jig_test_event(const char* text);
// How often text was reported.
inline int CountEvent(const std::string& text) {
    int n = 0;
    for (const std::string& e : TestEvents()) n += e == text;
    return n;
}
