/*
 * Loads the layout of the capture device settings window into the window maker and keeps one such
 * window open per session and device. Install must run first: it makes the single host object and
 * registers it as the property page host. ShowDeviceSettings then either raises the window
 * recorded in the open-window map or makes a new one, records it and embeds the glass that fills
 * in the rows. The glass calls back when its window is gone, which removes the entry, and
 * Uninstall uses the number of entries left to decide whether to delete the host.
 */
#include "kaDeviceSettingsHost.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "caSession.h"
#include "kaDeviceSettingsGlass.h"
#include "uPhoenix.h"
#include "uSash.h"
#include "uWindow.h"
#include "uWindowMaker.h"
#include "uWindowManager.h"
#include "yFileStream.h"
#include "yString.h"
#include "yTrace.h"

namespace {

// The window, its thread and its frame; the rows are made per device by the glass.
constexpr char kDescription[] = R"(<app>
	<threads>
		<thread name="device settings" />
	</threads>
	<sash>
		<uSash name="device_settings_sash" />
	</sash>
	<windows>
		<window name="device_settings" sash="device_settings_sash" observer_handler="device settings" title="device_settings_title">
			<rect width="440" height="380" />
		</window>
	</windows>
	<gui>
		<uFlow name="gui_device_settings" direction="v" border="12,12,12,12" gap="8">
			<uStaticText name="ds_device" size="bold" />
			<uFlow name="ds_rows" direction="v" gap="4" weight="1" />
			<uFlow name="ds_buttons" direction="h" gap="8">
				<uView name="ds_space" weight="1" />
				<uButton name="ds_defaults" command="cmd_ds_defaults" />
				<uButton name="ds_close" command="cmd_ds_close" />
			</uFlow>
		</uFlow>
	</gui>
</app>
)";

std::atomic<kaDeviceSettingsHost*> g_host{nullptr};

}  // namespace

const char* kaDeviceSettingsHost::Description() { return kDescription; }

long kaDeviceSettingsHost::Install(uWindowMaker& maker, uPurse& purse) {
    // A second Install answers 0 and keeps the first host, with the maker and purse that one was
    // given.
    if (g_host.load()) return 0;
    if (!maker.CanShowWindow("device_settings", "gui_device_settings")) {
        // The store loads files only: the description goes through a private temporary file.
        yString path;
        if (yFileStream::CreateTemporaryFile(path, "corvane-device-settings-%ld") != 0) return -1;
        FILE* file = yFileStream::os_fopen(path.CString(), "wb");
        // The size less one leaves out the literal's terminating zero byte. A short write or a
        // failed close (buffered data may not have reached the file) counts as not written, so
        // Load is skipped.
        bool written = file && std::fwrite(kDescription, 1, sizeof kDescription - 1, file) == sizeof kDescription - 1;
        if (file && std::fclose(file) != 0) written = false;
        const long r = written ? maker.Phoenix().Load(path, nullptr) : -1;
        yFileStream::RemoveFile(path.CString());
        if (r != 0) {
            yTraceNote("kaDeviceSettingsHost::Install() - the window's description did not load (%ld)\n", r);
            return -1;
        }
    }
    auto* host = new kaDeviceSettingsHost(maker, purse);
    g_host.store(host);
    caSetPropertyPageHost(host);
    return 0;
}

void kaDeviceSettingsHost::Uninstall() {
    // The exchange hands the host to one caller at most, so a repeated Uninstall returns at once.
    kaDeviceSettingsHost* host = g_host.exchange(nullptr);
    if (!host) return;
    if (caGetPropertyPageHost() == host) caSetPropertyPageHost(nullptr);
    // An open window still tells the object when it closes: then it is left to the process (one
    // small object); without windows it goes now.
    if (host->OpenCount() == 0) delete host;
}

kaDeviceSettingsHost* kaDeviceSettingsHost::Instance() { return g_host.load(); }

long kaDeviceSettingsHost::OpenCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return (long)open_.size();
}

long kaDeviceSettingsHost::WindowFor(caSession* session, long device) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = open_.find({session, device});
    return it == open_.end() ? 0 : it->second;
}

void kaDeviceSettingsHost::closed(caSession* session, long device) {
    std::lock_guard<std::mutex> guard(lock_);
    open_.erase({session, device});
}

long kaDeviceSettingsHost::ShowDeviceSettings(caSession* session, long device, const char* device_name, long parent_window,
                                              long observer) {
    if (!session) return -1;
    // A recorded id whose window the manager no longer finds falls through, and the new window's
    // id replaces the entry below.
    if (const long id = WindowFor(session, device)) {
        if (uWindow* w = maker_.WindowManager().WindowByID(id)) {
            w->Show(true);
            w->BringToFront();
            return 0;
        }
    }
    uWindow* window = maker_.NewWindow("device_settings", "gui_device_settings", nullptr, parent_window, false);
    if (!window || !window->Sash()) {
        yTraceNote("kaDeviceSettingsHost::ShowDeviceSettings() - no window for %s\n", device_name ? device_name : "?");
        return -1;
    }
    {
        // Recorded before the glass is embedded, because the glass's callback erases this entry:
        // recorded later, a window that closed early would leave a stale one. The lock ends with
        // this block since closed() takes the same non-recursive mutex.
        std::lock_guard<std::mutex> guard(lock_);
        open_[{session, device}] = window->WindowID();
    }
    window->Sash()->EmbedGlass(new kaDeviceSettingsGlass(purse_, session, device, device_name ? device_name : "", observer,
                                                         [this, session, device] { closed(session, device); }));
    window->Show(true);
    return 0;
}
