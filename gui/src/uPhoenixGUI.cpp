// Building view trees from descriptions (the view-class half of the description store).
#include <cstring>
#include <vector>

#include "uPhoenix.h"
#include "uReadFile.h"
#include "uView.h"
#include "yRecord.h"
#include "yTrace.h"
#include "yXML.h"

// One build: views made so far and the references being expanded (for cycles).
struct uPhoenix::gui_build {
    long views = 0;
    std::vector<const char*> references;
};

long uPhoenix::gui_reference(uPurse& purse, const char* name, uView* parent, uView** made, gui_build& build,
                             long depth) {
    for (const char* open : build.references) {
        if (std::strcmp(open, name) == 0) {
            yTraceNote("uPhoenix::NewGUI -- reference cycle through \"%s\"\n", name);
            return -1;
        }
    }
    if (static_cast<long>(build.references.size()) >= kMaxReferenceDepth) {
        yTraceNote("uPhoenix::NewGUI -- references nested deeper than %ld at \"%s\"\n", kMaxReferenceDepth, name);
        return -1;
    }
    // The name goes into an XPath literal: a quote would end it.
    if (std::strchr(name, '\'') || std::strlen(name) > 100) {
        yTraceNote("uPhoenix::NewGUI -- reference name refused: \"%s\"\n", name);
        return -1;
    }
    yString xpath;
    xpath.sprintf("/app/gui/*[@name='%s']", name);
    const yRecord* element = find(xpath.CString());
    if (!element) {
        yTraceNote("uPhoenix::NewGUI -- no gui entry \"%s\"\n", name);
        return -1;
    }
    build.references.push_back(name);
    long result = gui_tree(purse, *element, parent, made, build, depth);
    build.references.pop_back();
    return result;
}

// Recursion is bounded by kMaxBuildDepth (code-built records are not bounded by the XML reader).
long uPhoenix::gui_tree(uPurse& purse, const yRecord& element, uView* parent, uView** made, gui_build& build,
                        long depth) {
    if (made) *made = nullptr;
    if (depth >= kMaxBuildDepth) {
        yTraceNote("uPhoenix::NewGUI -- views nested deeper than %ld\n", kMaxBuildDepth);
        return -1;
    }
    const char* tag = element.XMLTag();
    if (tag && std::strcmp(tag, "uReference") == 0) {
        char buffer[64];
        const char* name = element.AsCString("reference", nullptr, &buffer);
        if (name && *name) return gui_reference(purse, name, parent, made, build, depth);
    }
    if (build.views >= kMaxViewsPerBuild) {
        yTraceNote("uPhoenix::NewGUI -- more than %ld views in one build\n", kMaxViewsPerBuild);
        return -1;
    }
    uView* view = NewView(purse, element);
    if (!view) return -1;
    ++build.views;
    if (parent && parent->AddChildView(view) != 0) {
        delete view;
        return -1;
    }
    if (made) *made = view;

    yRecordIterator it(element);
    for (it.Init(); const yRecord* child = it(); it.Next()) {
        if (child->ExistsID('xTxt') && !child->XMLTag()) continue;   // character data, not an element
        if (gui_tree(purse, *child, view, nullptr, build, depth + 1) != 0) return -1;
    }
    return 0;
}

long uPhoenix::gui_root(uPurse& purse, const yRecord& element, gui_build& build, uView** out) {
    uView* root = nullptr;
    long result = gui_tree(purse, element, nullptr, &root, build, 0);
    if (out) *out = root;
    else delete root;
    return result;
}

long uPhoenix::NewGUIFromXMLRecord(uPurse& purse, const yRecord& element, uView** out) {
    gui_build build;
    // The read lock keeps the loaded trees (references) while the build reads them.
    yAutoCriticalRead read(&lock_);
    return gui_root(purse, element, build, out);
}

long uPhoenix::NewGUI(uPurse& purse, const yString& xpath, uView** out) {
    if (out) *out = nullptr;
    yAutoCriticalRead read(&lock_);
    const yRecord* element = find(xpath.CString());
    if (!element) return -1;
    // A gui entry is on the way of its own references: one naming it again is a cycle.
    gui_build build;
    if (const char* name = element->AsCString('name', nullptr)) build.references.push_back(name);
    return gui_root(purse, *element, build, out);
}

long uPhoenix::NewGUIFromXML(uPurse& purse, const yString& xml, uView** out) {
    if (out) *out = nullptr;
    const unsigned long length = xml.Length();
    if (length == 0) return -1;
    if (length > kUrvoMaxFileSize) {
        yTraceNote("uPhoenix::NewGUIFromXML -- %lu bytes refused\n", length);
        return -1;
    }
    yRecord element;
    long err = yXML::ParseBuffer(yXML::kAttributes | yXML::kText | yXML::kTrimText, &element, xml.CString(),
                                 static_cast<long>(length));
    if (err != 0) return err;
    return NewGUIFromXMLRecord(purse, element, out);
}
