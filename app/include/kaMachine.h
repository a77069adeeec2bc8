// kaMachine: two machine facts. The machine id is the hardware address of a network adapter as
// twelve upper-case hexadecimal digits: of the adapters that getifaddrs lists as AF_PACKET with
// hardware type ARPHRD_ETHER and a 6-byte address, in interface-index order, the last one. The
// processor speed comes from /proc/cpuinfo ("cpu MHz"), else cpufreq's cpuinfo_max_freq.
//
// Threads: ComputeMachineId runs once at boot on the main thread; MachineId may then be read from
// any thread (the text does not change afterwards). ProcessorMHz from any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class kaMachine {
public:
    // One network interface as the system lists it.
    struct Adapter {
        std::string name;
        unsigned index = 0;        // the interface index
        unsigned short type = 0;   // ARPHRD_*: 1 is Ethernet
        std::vector<uint8_t> address;
    };
    using AdapterSource = std::function<std::vector<Adapter>()>;

    // Builds the machine id; empty without a matching adapter.
    static void ComputeMachineId();
    // The id ("" until computed or without an adapter); at most 12 characters.
    static const char* MachineId();
    // The id of a list of adapters (index order, last match wins).
    static std::string MachineIdOf(std::vector<Adapter> adapters);
    // The system's adapters (getifaddrs, AF_PACKET).
    static std::vector<Adapter> SystemAdapters();
    // Replaces where ComputeMachineId reads the adapters; an empty source restores the system's.
    static void SetAdapterSource(AdapterSource source);

    // *out = 0 first; 0 and the processor's clock rate in MHz, or -1 (*out stays 0) when it
    // cannot be read.
    static long ProcessorMHz(long* out);
    // The same from the given files (either may be null).
    static long ProcessorMHzFrom(const char* cpuinfo_path, const char* cpufreq_path, long* out);
};
