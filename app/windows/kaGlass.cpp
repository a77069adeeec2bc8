// The bases of the program's window contents and their view routers.
#include "kaGlass.h"

#include "yObserver.h"
#include "yRecord.h"
#include "kaRecordCodes.h"

namespace {
constexpr uint32_t kPostedCommand = 'kPcm';
}  // namespace

bool kaViewRouter::Handle(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) {
    if (!target_ || !handler_) return false;
    return (target_->*handler_)(what, message, new_values, old_values);
}

// The stored address is moved by adjust_ bytes first, because call_ casts it straight to the
// handler's class: with an adjustment of 16 the handler runs on the object 16 bytes past the base.
bool kaViewMemberRouter::Handle(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) {
    if (!object_ || !call_) return false;
    void* object = static_cast<char*>(object_) + adjust_;
    return call_(object, storage_, what, message, new_values, old_values);
}

kaGlassBase::~kaGlassBase() { delete handler_names_; }

bool kaGlassBase::Changed(uint32_t, yRecord*, yRecord*, yRecord*) {
    Refresh();
    return true;
}

// The name is kept even when the registration answers 0, and a name used for two attributes is
// kept twice, so ClearPropertyPanel asks for its removal twice.
long kaGlassBase::AddParameterHandler(const char* view_name, uint32_t attribute) {
    const char* name = view_name ? view_name : "";
    if (!handler_names_) handler_names_ = new std::vector<yString>();
    handler_names_->emplace_back(name);
    return AddViewHandler(new kaViewRouter(this, &kaGlassBase::Changed), name, attribute);
}

void kaGlassBase::ClearPropertyPanel() {
    if (!handler_names_) return;
    for (const yString& name : *handler_names_) RemoveViewHandler(name.CString());
    delete handler_names_;
    handler_names_ = nullptr;
}

bool kaGlassBase::PostCommandToWindowThread(const char* command) {
    const long me = SashObserverID();
    if (!me || !command) return false;
    auto* message = new yRecord();
    message->SetInt32(kMsgWhatID, int32_t(kPostedCommand));
    message->SetCString(kCommand, command);
    yObserverHandler::PostNotification(me, message, 0);
    return true;
}

// A posted notification without a command gives an empty string, not null, so a caller can still
// tell it from other messages.
const char* kaGlassBase::PostedCommand(uint32_t what, yRecord* message) {
    return what == kPostedCommand && message ? message->AsCString(kCommand, "") : nullptr;
}
