/*
 * Serves the runtime's status and credential callbacks for a push output. Refresh stores a private
 * copy of the output settings, from which AcquireCredentials later fills the runtime's buffers; a
 * mutex covers both. OnStatus stores status and result in one atomic word, which LastStatus reads
 * without a lock and Reset sets back.
 */
#include "WMediaNetworkCallback.h"

#include <cstring>

#include "yBabel.h"
#include "yBuffer.h"

WMediaNetworkCallback::WMediaNetworkCallback() : last_(pack(WMT_STARTED, WM_S_OK)) {}

// The count is kept in a local because no member may be read after the delete. It starts at 1 for
// the creator, and the private destructor makes this the way to destroy the object.
long WMediaNetworkCallback::Release() {
    long left = --refs_;
    if (left == 0) delete this;
    return left;
}

void WMediaNetworkCallback::Refresh(foOutputAccessor& output) {
    std::lock_guard<std::mutex> lock(record_mutex_);
    output_ = yRecord();
    if (output.Record()) output_.Copy(*output.Record(), true, true);
}

void WMediaNetworkCallback::Reset() { last_.store(pack(WMT_STARTED, WM_S_OK)); }

void WMediaNetworkCallback::LastStatus(int32_t* status, wm_result* result) const {
    // A single load supplies both halves; two loads could mix the values of two OnStatus calls.
    uint64_t v = last_.load();
    if (status) *status = int32_t(uint32_t(v >> 32));
    if (result) *result = wm_result(uint32_t(v));
}

wm_result WMediaNetworkCallback::QueryInterface(wm_guid iid, void** out) {
    if (!out) return WM_E_POINTER;
    *out = nullptr;
    // IUnknown-style requests get the same base pointer each time, so callers can compare
    // identities.
    if (iid == IID_IWMStatusCallback || iid == IID_IWMUnknown) *out = static_cast<IWMStatusCallback*>(this);
    else if (iid == IID_IWMCredentialCallback) *out = static_cast<IWMCredentialCallback*>(this);
    else return WM_E_NOINTERFACE;
    AddRef();
    return WM_S_OK;
}

wm_result WMediaNetworkCallback::OnStatus(int32_t status, wm_result result, int32_t, const uint8_t*, void*) {
    last_.store(pack(status, result));
    return WM_S_OK;
}

namespace {

// text as zero-terminated UTF-16 into buffer; false when it does not fit.
bool copy_wide(const char* text, char16_t* buffer, uint32_t capacity) {
    yBuffer wide;
    if (yBabel::ConvertToWide(wide, text, -1, yBabel::kUTF8) != 0) return false;
    // The converted text with its terminator, in characters.
    size_t length = 0;
    const auto* chars = reinterpret_cast<const char16_t*>(wide.Data());
    size_t max = size_t(wide.Size()) / 2;
    while (length < max && chars[length]) ++length;
    // One character more than text and terminator is required: a capacity of 8 takes at most 6
    // characters.
    bool fits = buffer && length + 1 < capacity;
    if (!fits) {
        // The converted text may be a password, so it is wiped before the buffer goes away, here
        // and after the copy.
        explicit_bzero(wide.Data(), size_t(wide.Size()));
        return false;
    }
    std::memcpy(buffer, chars, (length + 1) * 2);
    explicit_bzero(wide.Data(), size_t(wide.Size()));
    return true;
}

}  // namespace

wm_result WMediaNetworkCallback::AcquireCredentials(const char16_t*, const char16_t*, char16_t* user,
                                                    uint32_t user_capacity, char16_t* password,
                                                    uint32_t password_capacity, wm_result, uint32_t* flags) {
    // Held for the whole call, so that Refresh cannot swap the record between reading the name and
    // the password.
    std::lock_guard<std::mutex> lock(record_mutex_);
    foOutputAccessor output(&output_);
    // An empty or absent value leaves the runtime's buffer untouched and is no error; only a value
    // that cannot be converted or does not fit fails the request.
    if (const char* name = output.Username(); name && *name && !copy_wide(name, user, user_capacity)) return WM_E_FAIL;
    if (const char* secret = output.Password(); secret && *secret && !copy_wide(secret, password, password_capacity))
        return WM_E_FAIL;
    if (flags) *flags &= ~WM_CREDENTIAL_ENCRYPT;
    return WM_S_OK;
}
