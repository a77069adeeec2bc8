// A window of a small GUI description on the headless window manager, for the tests of the window
// bases: plain views by name, its handler the window manager's own (the test's thread, run by
// Pump), and the view writes a widget makes on input.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "DialogTestSupport.h"
#include "uView.h"
#include "uWindow.h"

class GlassWindowFixture : public DialogFixture {
protected:
    GlassWindowFixture() { load_dialogs = false; }
    void SetUp() override {
        DialogFixture::SetUp();
        char path[] = "/tmp/glass_window_XXXXXX";
        const int fd = ::mkstemp(path);
        ASSERT_GE(fd, 0);
        file_ = path;
        const std::string xml = std::string("<app><threads><thread name=\"main\" /></threads>"
                                            "<sash><uSash name=\"s\" /></sash>"
                                            "<windows><window name=\"w\" sash=\"s\" observer_handler=\"main\" title=\"T\">"
                                            "<rect left=\"0\" top=\"0\" width=\"320\" height=\"240\" /></window></windows>"
                                            "<gui>") + Gui() + "</gui></app>";
        ASSERT_EQ(long(xml.size()), long(::write(fd, xml.data(), xml.size())));
        ::close(fd);
        ASSERT_EQ(0, phoenix.Load(file_.c_str(), "test"));
        window = maker->NewWindow("w", "g", nullptr, 0, false);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        if (window) wm->CloseWindow(window->WindowID());
        Pump();
        ::unlink(file_.c_str());
        DialogFixture::TearDown();
    }
    // The description's "gui" content: a root named "g".
    virtual std::string Gui() {
        return "<uFlow name=\"g\" direction=\"v\"><uView name=\"a\" /><uView name=\"b\" /><uView name=\"c\" /></uFlow>";
    }

    // Writes the attributes of the named view in one change, as a widget does (notifications on).
    template <class F>
    void Input(const char* name, F&& set) {
        ASSERT_TRUE(WriteViewInput(window, name, std::forward<F>(set))) << name;
        Pump();
    }

    uWindow* window = nullptr;

private:
    std::string file_;
};
