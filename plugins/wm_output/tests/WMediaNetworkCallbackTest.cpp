/*
 * Checks the callback object that answers the Windows Media runtime's credential requests and
 * records its status reports. Credentials go in through Refresh() from an output record and come
 * out as UTF-16 in buffers supplied by the caller. Further tests cover the reference count shared
 * by the object's two interfaces, and the status and result pair that one thread writes while
 * another reads it.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "WMediaNetworkCallback.h"
#include "foOutputAccessor.h"

namespace {

// Owns the reference from creation and drops it at scope end, also when a failed ASSERT leaves the
// test early.
struct Callback {
    WMediaNetworkCallback* p = new WMediaNetworkCallback();
    ~Callback() { p->Release(); }
};

// A null argument leaves the key unset. The record dies when this returns, so later answers must
// come from what the callback took over during the call.
void Refresh(WMediaNetworkCallback* cb, const char* user, const char* password) {
    yRecord record("output");
    foOutputAccessor output(&record);
    if (user) output.SetUsername(user);
    if (password) output.SetPassword(password);
    cb->Refresh(output);
}

}  // namespace

// The limit applies to the converted text with its terminator. At capacity 8, six characters make
// 7 and pass, while seven make 8 and fail. The accented password is seven bytes of UTF-8 but six
// UTF-16 units, so it fits. The user name is written first and stays in place when the password
// then fails.
TEST(WMediaNetworkCallbackTest, AnswersCredentialsFromTheOutput) {
    struct Case {
        const char* user;
        const char* password;
        uint32_t capacity;
        wm_result result;
        std::u16string user_out, password_out;  // empty: untouched
    } cases[] = {
        {nullptr, nullptr, 8, WM_S_OK, u"", u""},
        {"anna", "s\xC3\xA9same", 8, WM_S_OK, u"anna", u"s\u00E9same"},
        {"anna", "12345678", 8, WM_E_FAIL, u"anna", u""},  // a password of the capacity's length
        {"anna", "1234567", 8, WM_E_FAIL, u"anna", u""},  // the converted text must be shorter than the buffer
        {"anna", "123456", 8, WM_S_OK, u"anna", u"123456"},
        {"12345678", nullptr, 8, WM_E_FAIL, u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user ? c.user : "-") + " " + (c.password ? c.password : "-"));
        Callback cb;
        Refresh(cb.p, c.user, c.password);
        // The arrays are larger than the capacity passed in, and the '#' filling reveals whether a
        // buffer was written at all.
        char16_t user[16], password[16];
        std::fill(std::begin(user), std::end(user), u'#');
        std::fill(std::begin(password), std::end(password), u'#');
        // Success has to clear the encrypt bit and keep the unrelated bit 1.
        uint32_t flags = WM_CREDENTIAL_ENCRYPT | 1;
        EXPECT_EQ(cb.p->AcquireCredentials(u"realm", u"site", user, c.capacity, password, c.capacity, 0, &flags),
                  c.result);
        EXPECT_EQ(c.user_out.empty() ? user[0] == u'#' : std::u16string(user) == c.user_out, true);
        EXPECT_EQ(c.password_out.empty() ? password[0] == u'#' : std::u16string(password) == c.password_out, true);
        if (c.result == WM_S_OK) {
            EXPECT_EQ(flags, 1u);
        }
    }
}

TEST(WMediaNetworkCallbackTest, QueryInterfaceAcrossParts) {
    Callback cb;
    IWMStatusCallback* status = cb.p;
    void* out = nullptr;
    ASSERT_EQ(status->QueryInterface(IID_IWMCredentialCallback, &out), WM_S_OK);
    auto* credential = static_cast<IWMCredentialCallback*>(out);
    // The two interfaces are separate bases of one object and may lie at different addresses, so
    // the query must return the adjusted pointer.
    EXPECT_EQ(credential, static_cast<IWMCredentialCallback*>(cb.p));
    ASSERT_EQ(credential->QueryInterface(IID_IWMStatusCallback, &out), WM_S_OK);
    EXPECT_EQ(out, static_cast<void*>(status));
    // Asking for the base interface gives the status part whichever part is asked, so callers can
    // compare identities.
    ASSERT_EQ(credential->QueryInterface(IID_IWMUnknown, &out), WM_S_OK);
    EXPECT_EQ(out, static_cast<void*>(status));
    EXPECT_EQ(credential->QueryInterface('none', &out), WM_E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(cb.p->AddRef(), 5);  // one at creation, three handed out
    // Gives back the three queried references and the AddRef() above. The last one belongs to cb.
    for (int i = 0; i < 4; ++i) cb.p->Release();
}

TEST(WMediaNetworkCallbackTest, StatusAndResultArePublishedTogether) {
    Callback cb;
    int32_t status = -1;
    wm_result result = -1;
    cb.p->LastStatus(&status, &result);
    EXPECT_EQ(status, WMT_STARTED);
    EXPECT_EQ(result, WM_S_OK);
    // A reader never sees an error status with another pair's result.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            cb.p->OnStatus(WMT_ERROR, WM_E_SERVER_NOT_FOUND, 0, nullptr, nullptr);
            cb.p->OnStatus(WMT_STARTED, WM_S_OK, 0, nullptr, nullptr);
        }
        stop = true;
    });
    long mixed = 0;
    while (!stop) {
        cb.p->LastStatus(&status, &result);
        // Counts a pair of which just one half matches, such as WMT_ERROR read together with
        // WM_S_OK.
        mixed += (status == WMT_ERROR) != (result == WM_E_SERVER_NOT_FOUND);
    }
    // A std::thread destroyed while still joinable ends the program, so the join comes before any
    // check.
    writer.join();
    EXPECT_EQ(mixed, 0);
    cb.p->OnStatus(WMT_ERROR, WM_E_ACCESS_DENIED, 0, nullptr, nullptr);
    cb.p->Reset();
    cb.p->LastStatus(&status, &result);
    EXPECT_EQ(status, WMT_STARTED);
}
