// A scripted ALSA capture device behind caAlsaIo: PCMs by path, the one rate each grants, and what
// each read gives ('d' data, 'x' an overrun, 'a' EAGAIN, 'n' ENODEV; data once the script ends).
#pragma once
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "ScopedIo.h"

struct FakePcm {
    caAlsaPcmInfo info;
    unsigned rate = 44100;  // the only rate granted
    std::string script;
    int open_error = 0;
};

class FakeAlsa : public caAlsaIo {
public:
    std::map<std::string, FakePcm> pcms;
    // The mixer of every card: its capture elements and their values (volumes per channel).
    std::vector<caAlsaMixerElement> elements;
    std::map<std::string, std::vector<long>> volumes;
    std::map<std::string, std::vector<long>> switches;
    std::map<std::string, long> items;
    std::atomic<bool> card_gone{false};

    int MixerElements(const char*, std::vector<caAlsaMixerElement>& out) override {
        if (card_gone) return -ENODEV;
        out = elements;
        return 0;
    }
    int MixerGet(const char*, const char* element, int what, std::vector<long>& values) override {
        std::lock_guard<std::mutex> g(lock_);
        if (card_gone) return -ENODEV;
        if (what == 2) {
            values = {items[element]};
            return 0;
        }
        values = what == 0 ? volumes[element] : switches[element];
        return 0;
    }
    int MixerSet(const char*, const char* element, int what, const std::vector<long>& values) override {
        std::lock_guard<std::mutex> g(lock_);
        if (card_gone) return -ENODEV;
        if (what == 2) items[element] = values.at(0);
        else (what == 0 ? volumes : switches)[element] = values;
        return 0;
    }
    std::atomic<long> restarts{0};
    std::atomic<long> reads{0};
    std::atomic<long> waits{0};

    void ListCapturePcms(std::vector<caAlsaPcmInfo>& out) override {
        for (auto& [path, pcm] : pcms) out.push_back(pcm.info);
    }
    int Open(const char* name, void** handle) override {
        auto it = pcms.find(name);
        if (it == pcms.end()) return -ENOENT;
        if (it->second.open_error) return -it->second.open_error;
        *handle = &it->second;
        return 0;
    }
    int Configure(void* handle, unsigned channels, unsigned* rate, unsigned long* period) override {
        if (channels != 2) return -EINVAL;
        *rate = static_cast<FakePcm*>(handle)->rate;
        return 0;
    }
    int Start(void*) override { return 0; }
    int Wait(void* handle, int) override {
        ++waits;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> g(lock_);
        return gone_ ? -ENODEV : 1;
    }
    long Read(void* handle, void* buffer, unsigned long frames) override {
        ++reads;
        auto* pcm = static_cast<FakePcm*>(handle);
        std::lock_guard<std::mutex> g(lock_);
        const char step = step_ < pcm->script.size() ? pcm->script[step_] : 'd';
        ++step_;
        switch (step) {
        case 'x': return -EPIPE;
        case 'a': return -EAGAIN;
        case 'n': gone_ = true; return -ENODEV;
        default: break;
        }
        // Half a block at a time, so blocks are assembled from partial reads.
        const unsigned long n = frames > 735 ? 735 : frames;
        std::memset(buffer, 0, n * 4);
        return (long)n;
    }
    // True once a read has answered ENODEV ('n'): the device is gone.
    bool gone() {
        std::lock_guard<std::mutex> g(lock_);
        return gone_;
    }
    int Restart(void*) override {
        ++restarts;
        return 0;
    }
    void Close(void*) override {}

private:
    std::mutex lock_;
    size_t step_ = 0;
    bool gone_ = false;
};
