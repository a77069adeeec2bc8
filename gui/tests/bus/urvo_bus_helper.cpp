// A small program the bus starts by activation in the tests: it takes the name in
// $URVO_HELPER_NAME on the bus that started it and answers (the bus's Peer.Ping) for 10 seconds.
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

int main() {
    const char* name = std::getenv("URVO_HELPER_NAME");
    const char* address = std::getenv("DBUS_STARTER_ADDRESS");
    if (!address) address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!name || !address) return 2;
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0 || sd_bus_request_name(bus, name, 0) < 0) {
        std::fprintf(stderr, "urvo_bus_helper: no bus or name\n");
        return 1;
    }
    const time_t until = std::time(nullptr) + 10;
    while (std::time(nullptr) < until) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) break;
        if (r == 0) sd_bus_wait(bus, 200000);
    }
    sd_bus_close_unref(bus);
    return 0;
}
