/*
 * Checks how a machine id is chosen from a list of network adapters, and how the processor's clock
 * rate is read from text files. The id rule is tried on hand-made lists, then through the adapter
 * source that ComputeMachineId reads, then on the machine's real adapters. That source and the
 * computed id are shared by the whole process, so tests that use them set the source back to null,
 * which selects the system's adapters.
 */
#include "kaMachine.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "TestFolder.h"

namespace {

using Adapter = kaMachine::Adapter;

// The third field is the hardware type: 1 marks Ethernet, and adapters of other types, such as 772
// for loopback, are passed over.
Adapter Ethernet(const char* name, unsigned index, std::vector<uint8_t> address) {
    return Adapter{name, index, 1, std::move(address)};
}

struct IdCase {
    const char* name;
    std::vector<Adapter> adapters;
    const char* id;
};

// The temporary stream closes at the end of the statement, so the file is complete before it is
// read.
void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace

// The highest index wins, whatever the order of the list. Only Ethernet adapters with a six-byte
// address count, and each byte becomes two upper-case digits, so 0x1a gives "1A".
TEST(kaMachineTest, MachineIdIsTheLastEthernetAdapterInIndexOrder) {
    const std::vector<uint8_t> a{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    const std::vector<uint8_t> b{0xde, 0xad, 0xbe, 0xef, 0x00, 0x01};
    const IdCase cases[] = {
        {"none", {}, ""},
        {"one adapter, upper-case digits", {Ethernet("eth0", 2, a)}, "001A2B3C4D5E"},
        {"two adapters: the one listed last", {Ethernet("eth0", 2, a), Ethernet("eth1", 3, b)}, "DEADBEEF0001"},
        {"listed out of index order", {Ethernet("eth1", 3, b), Ethernet("eth0", 2, a)}, "DEADBEEF0001"},
        {"loopback does not count", {Ethernet("eth0", 2, a), Adapter{"lo", 9, 772, {0, 0, 0, 0, 0, 0}}},
         "001A2B3C4D5E"},
        {"another hardware type does not count", {Adapter{"wg0", 4, 65534, b}}, ""},
        {"an address of another length does not count",
         {Ethernet("eth0", 2, a), Ethernet("ib0", 5, {1, 2, 3, 4, 5, 6, 7, 8})}, "001A2B3C4D5E"},
        {"an empty address does not count", {Ethernet("eth0", 2, {})}, ""},
    };
    for (const IdCase& c : cases)
        EXPECT_EQ(kaMachine::MachineIdOf(c.adapters), c.id) << c.name;
}

TEST(kaMachineTest, ComputeMachineIdReadsTheInjectedAdapters) {
    kaMachine::SetAdapterSource([] {
        return std::vector<Adapter>{Ethernet("eth0", 1, {1, 2, 3, 4, 5, 6}),
                                    Ethernet("eth1", 2, {0xa, 0xb, 0xc, 0xd, 0xe, 0xf})};
    });
    kaMachine::ComputeMachineId();
    // eth1 has the higher index; its small bytes keep their leading zero, so 0xa gives "0A".
    EXPECT_STREQ(kaMachine::MachineId(), "0A0B0C0D0E0F");
    // Without an adapter the id is emptied, not left from before.
    kaMachine::SetAdapterSource([] { return std::vector<Adapter>{}; });
    kaMachine::ComputeMachineId();
    EXPECT_STREQ(kaMachine::MachineId(), "");
    kaMachine::SetAdapterSource(nullptr);
}

TEST(kaMachineTest, TheSystemsAdaptersGiveTwelveHexDigitsOrNothing) {
    std::vector<Adapter> adapters = kaMachine::SystemAdapters();
    for (const Adapter& a : adapters) {
        EXPECT_FALSE(a.name.empty());
        EXPECT_LE(a.address.size(), 8u);
    }
    kaMachine::SetAdapterSource(nullptr);
    kaMachine::ComputeMachineId();
    std::string id = kaMachine::MachineId();
    // The adapters are read twice, here and inside ComputeMachineId, so this relies on them
    // staying the same in between.
    EXPECT_EQ(id, kaMachine::MachineIdOf(adapters));
    // A machine without a suitable adapter has an empty id, which is a valid result.
    EXPECT_TRUE(id.empty() || id.size() == 12u) << id;
    for (char c : id)
        EXPECT_TRUE(isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << id;
}

// The cpuinfo value is rounded to the nearest MHz, 2399.6 to 2400; the other file holds kHz, so
// 3200000 gives 3200.
TEST(kaMachineTest, ProcessorMHzComesFromCpuinfoElseCpufreq) {
    TestFolder folder;
    const std::string cpuinfo = folder.File("cpuinfo"), freq = folder.File("freq");
    const std::string missing = folder.File("missing");
    struct Case {
        const char* name;
        const char* cpuinfo;   // null: no file
        const char* freq;
        long result, mhz;
    } cases[] = {
        {"cpuinfo", "processor\t: 0\nmodel name\t: Test CPU\ncpu MHz\t\t: 2399.6\n", "3200000\n", 0, 2400},
        {"first processor wins", "cpu MHz\t\t: 1800.000\ncpu MHz\t\t: 3000.000\n", nullptr, 0, 1800},
        {"no MHz line: cpufreq in kHz", "processor\t: 0\nBogoMIPS\t: 48.00\n", "3200000\n", 0, 3200},
        {"no cpuinfo: cpufreq", nullptr, "1500000\n", 0, 1500},
        {"unreadable values", "cpu MHz\t\t: fast\n", "soon\n", -1, 0},
        {"neither file", nullptr, nullptr, -1, 0},
    };
    // Both files are removed first, so that a null entry really means no file and not one left by
    // the case before.
    for (const Case& c : cases) {
        ::remove(cpuinfo.c_str());
        ::remove(freq.c_str());
        if (c.cpuinfo)
            Write(cpuinfo, c.cpuinfo);
        if (c.freq)
            Write(freq, c.freq);
        // No case expects 77, so a failing call has to write the 0 itself.
        long mhz = 77;
        EXPECT_EQ(kaMachine::ProcessorMHzFrom(cpuinfo.c_str(), freq.c_str(), &mhz), c.result) << c.name;
        EXPECT_EQ(mhz, c.mhz) << c.name;
    }
    long mhz = 77;
    EXPECT_EQ(kaMachine::ProcessorMHzFrom(nullptr, missing.c_str(), &mhz), -1);
    EXPECT_EQ(mhz, 0);
    EXPECT_EQ(kaMachine::ProcessorMHzFrom(cpuinfo.c_str(), freq.c_str(), nullptr), -1);
}

TEST(kaMachineTest, ProcessorMHzOfThisMachineIsPositiveWhenRead) {
    long mhz = 77;
    // Whether a rate can be read depends on the machine, so either result passes as long as the
    // return value and the output agree.
    long r = kaMachine::ProcessorMHz(&mhz);
    if (r == 0) {
        EXPECT_GT(mhz, 0);
    } else {
        EXPECT_EQ(mhz, 0);
    }
}
