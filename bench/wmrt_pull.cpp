// The pull server: a 4 Mb/s stream written live (30 fps) with 50 loopback clients reading it,
// beside the same stream with none. Reports WriteSample's 95th and 99th percentile latency
// (allocate, copy, queue) over 450 samples (15 s after a second of warm-up, so the 95th is the
// 23rd largest, not one outlier) and the server thread's CPU time as a fraction of one core.
// bench/wmrt_pull.sh runs it three times and prints the ratio of the medians.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "WMLoopback.h"
#include "wmRuntime.h"
#include "wmrt.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using Clock = std::chrono::steady_clock;
// Sixteen seconds at 30 fps make 480 frames: the first 30 are warm-up and the other 450 are
// measured.
constexpr int kWidth = 640, kHeight = 480, kSeconds = 16;
constexpr uint32_t kBitRate = 4000000;

// CPU ticks (user + system) of this process's thread named name; -1 when there is none.
long thread_ticks(const char* name) {
    // Walks this process's entries under /proc/self/task and compares each comm with name. If
    // several threads share the name, the last one listed supplies the result.
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    long ticks = -1;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string n;
        std::getline(comm, n);
        if (n != name) continue;
        std::ifstream stat(base + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The thread name in stat stands in parentheses and may itself hold spaces or a ')', so
        // splitting on spaces starts after the last ')'. The first field kept is then the state,
        // stat's third, which puts user and system time (14th and 15th) at indexes 11 and 12.
        size_t close = text.rfind(')');
        std::vector<std::string> fields;
        size_t at = close + 2;
        while (at < text.size()) {
            size_t sp = text.find(' ', at);
            fields.push_back(text.substr(at, sp - at));
            // The last field has no space after it. Without this break, npos + 1 would wrap to 0
            // and the scan would start again from the beginning.
            if (sp == std::string::npos) break;
            at = sp + 1;
        }
        if (fields.size() > 12) ticks = std::stol(fields[11]) + std::stol(fields[12]);
    }
    closedir(dir);
    return ticks;
}

// Starts from the format the codec list offers at index 0, 0 and overrides only size, frame time
// and rate, so the other fields of the media type stay as the codec filled them.
void add_video(IWMProfileManager* manager, IWMProfile* profile) {
    IWMCodecInfo* info = nullptr;
    manager->GetCodecInfo(&info);
    IWMStreamConfig *format = nullptr, *config = nullptr;
    info->GetCodecFormat(WMMEDIATYPE_Video, 0, 0, &format);
    info->Release();
    uint32_t size = 0;
    // The call with a null block only asks for the size; the second call fills a block of that
    // size.
    format->GetMediaType(nullptr, &size);
    std::vector<uint8_t> block(size);
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
    format->GetMediaType(type, &size);
    format->Release();
    auto* vih = reinterpret_cast<WM_VIDEOINFOHEADER*>(type->pbFormat);
    vih->bmiHeader.biWidth = kWidth;
    vih->bmiHeader.biHeight = kHeight;
    // In 100 ns units: 333333 is one thirtieth of a second.
    vih->AvgTimePerFrame = 333333;
    vih->dwBitRate = kBitRate;
    profile->CreateNewStream(WMMEDIATYPE_Video, &config);
    config->SetMediaType(type);
    config->SetBitrate(kBitRate);
    config->SetQuality(100);
    config->SetMaxKeyFrameSpacing(10000000);
    profile->AddStream(config);
    config->Release();
}

// Readers of n loopback clients on one thread, reading as fast as the server sends.
class Clients {
public:
    // Makes every connection before the thread starts, so fds_ never changes size while the thread
    // uses it and needs no lock. A failed connection is left out, leaving fewer than n readers.
    Clients(uint32_t port, int n) {
        for (int i = 0; i < n; ++i) {
            int fd = WMLoopbackConnect(port, "GET / HTTP/1.0\r\n\r\n");
            if (fd >= 0) fds_.push_back({fd, POLLIN, 0});
        }
        thread_ = std::thread([this] {
            std::vector<char> buffer(1 << 16);
            while (!stop_) {
                // The 50 ms timeout bounds how long a quiet poll can delay the destructor's join.
                // With no clients the loop just sleeps in poll.
                if (poll(fds_.data(), nfds_t(fds_.size()), 50) <= 0) continue;
                for (pollfd& p : fds_)
                    if (p.revents & POLLIN) {
                        // MSG_DONTWAIT keeps one socket from holding up the others, which share
                        // this thread.
                        ssize_t got = recv(p.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                        if (got > 0) bytes_ += uint64_t(got);
                    }
            }
        });
    }
    // The thread is joined before the sockets are closed, so it never polls a descriptor that is
    // already closed.
    ~Clients() {
        stop_ = true;
        thread_.join();
        for (pollfd& p : fds_) close(p.fd);
    }
    uint64_t Bytes() const { return bytes_.load(); }

private:
    std::vector<pollfd> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> bytes_{0};
    std::thread thread_;
};

void BM_PullClients(benchmark::State& state) {
    // A function static, so the path is set once, ahead of the first runtime call, however many
    // times the benchmark is entered.
    static const bool path = (wmRuntimeSetPath(WMRT_PATH), true);
    (void)path;
    const int clients = int(state.range(0));
    // Gradients under fine noise, so the encoder spends about 4 Mb/s.
    std::vector<std::vector<uint8_t>> frames(8, std::vector<uint8_t>(size_t(kWidth) * kHeight * 4));
    // The fixed seed gives the run with clients and the run without them the same pictures to
    // encode.
    std::mt19937 random(7);
    // i / 4 is the pixel index, so all four bytes of a pixel follow its column. Column 639 gives
    // 213, and noise of at most 15 makes 228, so the byte never wraps.
    for (auto& f : frames)
        for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(((i / 4) % kWidth) / 3 + (random() & 0x0F));
    av_log_set_level(AV_LOG_QUIET);
    for (auto _ : state) {
        IWMProfileManager* manager = nullptr;
        IWMProfile* profile = nullptr;
        IWMWriter* writer = nullptr;
        IWMWriterNetworkSink* sink = nullptr;
        WMCreateProfileManager(&manager);
        manager->CreateEmptyProfile(WMT_VER_9_0, &profile);
        add_video(manager, profile);
        WMCreateWriter(nullptr, &writer);
        writer->SetProfile(profile);
        WMCreateWriterNetworkSink(&sink);
        sink->SetNetworkAddress("127.0.0.1");
        // Open writes the port here, and the readers connect to that number, so the sink must be
        // open before they are built.
        uint32_t port = 0;
        sink->Open(&port);
        sink->SetMaximumClients(50);
        writer->AddSink(sink);
        writer->BeginWriting();
        Clients readers(port, clients);
        std::vector<double> latencies;
        long ticks0 = -1;
        auto start = Clock::now(), measured = start;
        for (int n = 0; n < kSeconds * 30; ++n) {
            // Deadlines count from start, not from the previous frame, so a late frame doesn't
            // push back the ones after it.
            std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(n) * 1000000 / 30));
            if (n == 30) {  // after a second of warm-up
                ticks0 = thread_ticks("wmrt-pull");
                measured = Clock::now();
            }
            // Read after the /proc scan above, so that scan doesn't count in frame 30's latency.
            auto t0 = Clock::now();
            INSSBuffer* buffer = nullptr;
            if (writer->AllocateSample(uint32_t(frames[0].size()), &buffer) == WM_S_OK) {
                uint8_t* out = nullptr;
                buffer->GetBuffer(&out);
                std::memcpy(out, frames[size_t(n) % frames.size()].data(), frames[0].size());
                buffer->SetLength(uint32_t(frames[0].size()));
                // Sample times are in 100 ns units: frame 30 is stamped 10000000, one second.
                writer->WriteSample(0, int64_t(n) * 10000000 / 30, 0, buffer);
                buffer->Release();
            }
            if (n >= 30) latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        // Read before EndWriting and Close, so the work of shutting down stays out of the CPU
        // figure.
        long ticks1 = thread_ticks("wmrt-pull");
        double wall = std::chrono::duration<double>(Clock::now() - measured).count();
        uint32_t connected = 0;
        sink->GetClientCount(&connected);
        WM_WRITER_STATISTICS stats{};
        writer->GetStatistics(1, &stats);
        writer->EndWriting();
        sink->Close();
        std::sort(latencies.begin(), latencies.end());
        state.counters["p95_us"] = latencies[latencies.size() * 95 / 100];
        // With 450 samples the index is 445, the fifth largest.
        state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
        state.counters["median_us"] = latencies[latencies.size() / 2];
        // Ticks become seconds, then a share of the wall time: at 100 ticks a second, 150 ticks
        // over 15 s is 0.1. It is -1 if the thread was missing at either reading.
        state.counters["server_cpu_fraction"] =
            ticks0 >= 0 && ticks1 >= 0 ? double(ticks1 - ticks0) / double(sysconf(_SC_CLK_TCK)) / wall : -1;
        state.counters["clients_served"] = connected;
        // Divides by all 16 seconds because the byte count includes the warm-up: 8000000 bytes
        // come out as 4 Mb/s.
        state.counters["stream_mbps"] = double(stats.qwByteCount) * 8 / (kSeconds * 1e6);
        state.counters["client_mbps_each"] = clients ? double(readers.Bytes()) * 8 / clients / (kSeconds * 1e6) : 0;
        sink->Release();
        writer->Release();
        profile->Release();
        manager->Release();
    }
}
// One iteration is a whole 16 s stream; the argument is the client count, and 0 is the baseline.
BENCHMARK(BM_PullClients)->Arg(0)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
