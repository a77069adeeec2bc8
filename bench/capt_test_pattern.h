// The capture benchmarks' shared pieces: the "Test Pattern" device opened with a client that takes
// its surfaces, and the p99 of the arrival jitter against 30 frames a second.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "caDevices.h"
#include "caSession.h"
#include "yRecord.h"

// The session (the caller releases it), or null with the benchmark failed.
template <class Client>
caSession* OpenTestPattern(Client* client, long* index, benchmark::State& state) {
    caSession* session = nullptr;
    caDevices::CreateSession(&session, nullptr);
    yRecord settings;
    settings.SetCString("format", "video");
    *index = -1;
    if (!session || session->Initialize(&settings, "Test Pattern", client, index) != 0) {
        state.SkipWithError("no test device");
        if (session) session->Release();
        return nullptr;
    }
    void* raw = nullptr;
    session->QueryInterface(caXIDirect3DSession::XID(), &raw);
    static_cast<caXIDirect3DSession*>(static_cast<xIUnknown*>(raw))->SetSurfaceReceiver(client, *index);
    static_cast<xIUnknown*>(raw)->Release();
    return session;
}

// Microseconds: the 99th percentile of how far each arrival's gap is from a 30 fps period.
inline double P99Jitter(const std::vector<int64_t>& at) {
    std::vector<double> dev;
    for (size_t i = 1; i < at.size(); ++i) dev.push_back(std::fabs((double)(at[i] - at[i - 1]) - 1e6 / 30));
    if (dev.empty()) return -1;
    std::sort(dev.begin(), dev.end());
    return dev[std::min(dev.size() - 1, (size_t)std::ceil(dev.size() * 0.99) - 1)];
}
