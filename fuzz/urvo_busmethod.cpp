// Method calls other programs send the automation server over the session bus, as it meets them
// once the bus has routed them: object path, interface, method and the arguments of its signature,
// answered from a window manager with a window (its views "label", "a" and "b" made again for each
// input, a glass taking "cmd_ok") and two documents. "execute" values are commands or XML. Every answer must be one the
// bus can send: text within its limit and UTF-8, a path naming an object of the kind asked for, an
// error with a name and a UTF-8 message.
//
// Input: up to 16 calls, each "path\0interface\0method\0" then one field per argument ("i" in
// decimal), fields ended by '\0'. A path "$W" names the window; "$<digit>" the path answered by an
// earlier call of the same input (numbers of windows and views differ from run to run).
// Seeds: fuzz/corpus/urvo_busmethod.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nws.h"
#include "uApp.h"
#include "uHieroBus.h"
#include "uPurse.h"
#include "uSash.h"
#include "uUrv.h"
#include "uView.h"
#include "uWindow.h"
#include "uWindowManager.h"
#include "yRecord.h"

namespace {

using Utils = uHiero_BusUtils;
using Answer = uHiero_BusDispatch::Answer;

uPurse& FuzzPurse() {
    static uTrackingState tracking;
    static uPurse purse(nullptr, nullptr, nullptr, nullptr, &tracking, nullptr);
    return purse;
}

class FuzzApp : public uApp {
public:
    long Startup() override { return 0; }
    long OpenCommandLine(yRecord*) override { return 0; }
    const char* OnlyForAppName() override { return "fuzz"; }
    using uApp::make_window_manager;
};

class Documents : public uHiero_DocumentSource {
public:
    long Hiero_DocumentByIndex(long index, long& id) override {
        if (index < 0 || index > 1) return -1;
        id = index == 0 ? 7 : 9;
        return 0;
    }
    long Hiero_DocumentGet(long id, const char* property, yString& value) override {
        if (id != 7 && id != 9) return -2;
        if (std::strcmp(property, "name") == 0) value = id == 7 ? "Show.crvd" : "Other.crvd";
        else if (std::strcmp(property, "path") == 0) value = id == 7 ? "/home/u/Show.crvd" : "/home/u/Other.crvd";
        else if (std::strcmp(property, "modified") == 0) value = id == 7 ? "true" : "false";
        else return -1;
        return 0;
    }
};

class Glass : public uGlass {
public:
    Glass() : uGlass(FuzzPurse()) {}
    void Setup() override {}
    bool HandleCommand(const char* command) override { return std::strcmp(command, "cmd_ok") == 0; }
};

yRecord Element(const char* tag, const char* name, const char* title = nullptr) {
    yRecord r(tag);
    r.SetAuto("name", name, 2);
    if (title) r.SetAuto("titl", title, 2);
    return r;
}

yRecord WindowEntry() {
    yRecord e("window");
    e.SetCString('titl', "Main");
    auto* r = new yRecord("rect");
    r->SetInt32("left", 10);
    r->SetInt32("top", 20);
    r->SetInt32("width", 300);
    r->SetInt32("height", 200);
    e.AddChild(r);
    return e;
}

FuzzApp* g_app = nullptr;
uWindowManager* g_wm = nullptr;
Documents g_documents;
Glass* g_glass = nullptr;

void Pump() {
    nws::Msg m;
    for (int i = 0; i < 10000 && nws::PeekMessage(m, true); ++i) {
        nws::TranslateMessage(m);
        nws::DispatchMessage(m);
        g_wm->AfterMessage();
    }
}

// The window with its sash and the view tree's top; made once (windows run threads of their own).
uWindow* g_window = nullptr;
uView* g_top = nullptr;

// The top's children made again: label ('titl' "Hello") > a, b; the window's title and size as
// first made.
void ResetWindow() {
    g_window->GUI_LockWrite();
    while (uView* child = g_top->Child(0)) delete g_top->RemoveChildPtr(child);
    auto* label = new uView(FuzzPurse(), Element("view", "label", "Hello"));
    label->AddChildView(new uView(FuzzPurse(), Element("view", "a")));
    label->AddChildView(new uView(FuzzPurse(), Element("view", "b")));
    g_top->AddChildView(label);
    g_window->GUI_UnlockWrite();
    g_window->SetWindowTitle(yString("Main"));
    g_window->Hiero_Set(nullptr, "width", "300");
    g_window->Hiero_Set(nullptr, "height", "200");
}

void NewWindow() {
    g_window = g_wm->NewWindow(WindowEntry(), nullptr, 0);
    if (!g_window) std::abort();
    auto* sash = new uSash(FuzzPurse(), &g_wm->SashData(), g_wm->SashData().AddSash());
    g_top = new uView(FuzzPurse(), Element("view", "root"));
    sash->CreateHierarchy(g_top);
    g_wm->MainHandler().AddObserver(sash);
    g_window->InstallSash(sash);
    sash->EmbedGlass(g_glass);
    g_wm->SpinObserve(false);
}

void Trap() { __builtin_trap(); }

void CheckAnswer(const Answer& a, const Utils::Method& method) {
    const std::string out = method.out;
    switch (a.type) {
    case Answer::kText:
        if (out != "s" || a.text.size() > Utils::kMaxAnswer || !Utils::IsUTF8(a.text.data(), a.text.size())) Trap();
        break;
    case Answer::kPath: {
        long window_id = 0;
        uint64_t number = 0;
        const Utils::Kind kind = Utils::ParsePath(a.text.c_str(), window_id, number);
        const std::string name = method.name;
        const Utils::Kind wanted = name == "FindWindow" || name == "WindowByIndex" ? Utils::Kind::kWindow
                                   : name == "DocumentByIndex"                     ? Utils::Kind::kDocument
                                                                                   : Utils::Kind::kView;
        if (out != "o" || kind != wanted) Trap();
        break;
    }
    case Answer::kNumber:
        if (out != "i") Trap();
        break;
    case Answer::kError:
        if (!a.error || !*a.error || !Utils::IsUTF8(a.text.data(), a.text.size())) Trap();
        break;
    }
}

// The next '\0'-ended field; false at the end of the input.
bool NextField(const char*& p, const char* end, std::string& field) {
    if (p >= end) return false;
    const char* stop = static_cast<const char*>(std::memchr(p, 0, size_t(end - p)));
    if (!stop) stop = end;
    field.assign(p, size_t(stop - p));
    p = stop < end ? stop + 1 : end;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (nws::Startup(nws::BackendKind::kHeadless, "fuzz") != 0) std::abort();
    uUrv::RegisterVocabulary();
    g_app = new FuzzApp();
    if (g_app->make_window_manager() != 0) std::abort();
    g_wm = g_app->WindowManager();
    g_app->SetDocumentSource(&g_documents);
    g_glass = new Glass();
    NewWindow();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    ResetWindow();
    const std::string window_path = Utils::WindowPath(g_window->WindowID());
    std::vector<std::string> answered;

    const char* p = reinterpret_cast<const char*>(data);
    const char* end = p + size;
    std::string path, interface, member, first, second;
    for (int call = 0; call < 16; ++call) {
        if (!NextField(p, end, path) || !NextField(p, end, interface) || !NextField(p, end, member)) break;
        if (path == "$W") path = window_path;
        else if (path.size() == 2 && path[0] == '$' && path[1] >= '0' && path[1] <= '9' && !answered.empty())
            path = answered[size_t(path[1] - '0') % answered.size()];
        // The bus routes a call only to an object of its interface's kind with that method.
        const Utils::Kind kind = Utils::KindOfInterface(interface.c_str());
        long routed_window = 0;
        uint64_t routed_number = 0;
        const bool routed = kind == Utils::Kind::kApplication
                                ? path == Utils::kRootPath
                                : kind != Utils::Kind::kNone &&
                                      Utils::ParsePath(path.c_str(), routed_window, routed_number) == kind;
        const Utils::Method* method = Utils::FindMethod(kind, member.c_str());
        const std::string in = method ? method->in : "";
        const bool got = (in.size() < 1 || NextField(p, end, first)) && (in.size() < 2 || NextField(p, end, second));
        if (!got) break;
        if (!routed || !method) continue;
        const int32_t index = in == "i" ? int32_t(std::strtoll(first.c_str(), nullptr, 10)) : 0;
        const Answer a = uHiero_BusDispatch::Call(*g_wm, kind, *method, path.c_str(),
                                                  in == "s" || in == "ss" ? first.c_str() : nullptr,
                                                  in == "ss" ? second.c_str() : nullptr, index);
        CheckAnswer(a, *method);
        if (a.type == Answer::kPath) answered.push_back(a.text);
        Pump();
    }

    Pump();
    return 0;
}
