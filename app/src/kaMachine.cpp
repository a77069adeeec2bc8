/*
 * Derives a machine id from the network adapters and reads the processor's clock rate.
 * ComputeMachineId takes the adapter list from an installed source, or else from the system,
 * reduces it to one hardware address and stores that as text in a static buffer. MachineId only
 * hands out that buffer, which is empty until the computation has run. The clock rate comes from
 * cpuinfo, with cpufreq as the fallback.
 */
#include "kaMachine.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_source_lock;
kaMachine::AdapterSource g_source;
// 12 digits and the end; written once at boot, read afterwards.
char g_system_machine_id[13] = {};

}  // namespace

std::vector<kaMachine::Adapter> kaMachine::SystemAdapters() {
    std::vector<Adapter> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface may have no address, and only AF_PACKET entries carry the hardware address.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET)
            continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        Adapter adapter;
        adapter.name = a->ifa_name ? a->ifa_name : "";
        adapter.index = unsigned(ll->sll_ifindex);
        adapter.type = ll->sll_hatype;
        // The reported length is capped at the size of the address array, so the copy below cannot
        // run past it.
        unsigned n = std::min<unsigned>(ll->sll_halen, sizeof ll->sll_addr);
        adapter.address.assign(ll->sll_addr, ll->sll_addr + n);
        out.push_back(std::move(adapter));
    }
    freeifaddrs(list);
    return out;
}

// Returns the last six-byte Ethernet address in index order, because every match overwrites the
// one before. With Ethernet adapters at index 2 and 3, index 3 decides. The result is empty if
// none qualifies.
std::string kaMachine::MachineIdOf(std::vector<Adapter> adapters) {
    std::stable_sort(adapters.begin(), adapters.end(),
                     [](const Adapter& a, const Adapter& b) { return a.index < b.index; });
    std::string id;
    for (const Adapter& a : adapters) {
        if (a.type != ARPHRD_ETHER || a.address.size() != 6)
            continue;
        // Each step writes two digits and a terminator that the next step overwrites, so bytes 00
        // 1A 2B 3C 4D 5E give "001A2B3C4D5E" and the last terminator lands in text[12].
        char text[13];
        for (int i = 0; i < 6; ++i)
            snprintf(text + 2 * i, 3, "%02X", unsigned(a.address[size_t(i)]));
        id.assign(text, 12);
    }
    return id;
}

void kaMachine::SetAdapterSource(AdapterSource source) {
    std::lock_guard<std::mutex> hold(g_source_lock);
    g_source = std::move(source);
}

void kaMachine::ComputeMachineId() {
    AdapterSource source;
    {
        std::lock_guard<std::mutex> hold(g_source_lock);
        // Copied so that the source runs without the lock and may itself call SetAdapterSource.
        source = g_source;
    }
    std::string id = MachineIdOf(source ? source() : SystemAdapters());
    memset(g_system_machine_id, 0, sizeof g_system_machine_id);
    // At most 12 characters are copied, so the zeroed last byte always ends the string.
    memcpy(g_system_machine_id, id.data(), std::min(id.size(), sizeof g_system_machine_id - 1));
}

const char* kaMachine::MachineId() { return g_system_machine_id; }

namespace {

// "cpu MHz : 2400.000" of the first processor.
long mhz_from_cpuinfo(const char* path) {
    FILE* f = path ? fopen(path, "re") : nullptr;
    if (!f)
        return -1;
    char line[512];
    long mhz = -1;
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "cpu MHz", 7) != 0)
            continue;
        const char* colon = strchr(line, ':');
        char* end = nullptr;
        double v = colon ? strtod(colon + 1, &end) : 0;
        // Rejects a line without a number and bounds the value before the cast. 2399.6 is rounded
        // to 2400.
        if (colon && end != colon + 1 && v > 0 && v < 1e6)
            mhz = long(v + 0.5);
        // The first "cpu MHz" line settles the matter, even if its value was rejected.
        break;
    }
    fclose(f);
    return mhz;
}

// cpufreq's kHz.
long mhz_from_cpufreq(const char* path) {
    FILE* f = path ? fopen(path, "re") : nullptr;
    if (!f)
        return -1;
    char line[64] = {};
    long mhz = -1;
    if (fgets(line, sizeof line, f)) {
        char* end = nullptr;
        long long khz = strtoll(line, &end, 10);
        // Rounds to the nearest MHz: 2399999 kHz gives 2400. A value under 500 kHz gives 0, which
        // the caller treats as not found.
        if (end != line && khz > 0 && khz < 1000000000LL)
            mhz = long((khz + 500) / 1000);
    }
    fclose(f);
    return mhz;
}

}  // namespace

// On failure *out is 0 and the result is -1. A null path merely skips that source.
long kaMachine::ProcessorMHzFrom(const char* cpuinfo_path, const char* cpufreq_path, long* out) {
    if (!out)
        return -1;
    *out = 0;
    long mhz = mhz_from_cpuinfo(cpuinfo_path);
    if (mhz <= 0)
        mhz = mhz_from_cpufreq(cpufreq_path);
    if (mhz <= 0)
        return -1;
    *out = mhz;
    return 0;
}

long kaMachine::ProcessorMHz(long* out) {
    return ProcessorMHzFrom("/proc/cpuinfo", "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", out);
}
