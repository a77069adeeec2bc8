// A trace-log-sized XML-RPC call (4 MiB body) through kaCurlXMLRPCTransport against libcurl's
// plain easy interface posting the same bytes to the same in-process responder, and the memory a
// call needs beyond its request record.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "HttpResponder.h"
#include "kaCurlXMLRPCTransport.h"
#include "yBuffer.h"
#include "yRecord.h"
#include "yXMLRPC.h"

namespace {

// 4 << 20 is 4,194,304 bytes. This is the length of the text parameter alone and serves as the
// common base for the throughput and memory figures.
constexpr size_t kBody = 4 << 20;
const char* kAnswer =
    "<?xml version=\"1.0\"?>\n<methodResponse><params><param><value><string>ok</string></value>"
    "</param></params></methodResponse>\n";

// Base64-like log text, as the trace-log upload sends.
yRecord& LogCall() {
    static yRecord call;
    static bool made = false;
    if (!made) {
        std::string text(kBody, 'A');
        const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // The multiplier scatters the index, and bits 26 to 31 of the product pick one of 64
        // letters: i = 1 gives 2654435761 >> 26 = 39, the letter n. None of these characters needs
        // escaping in XML.
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = abc[(i * 2654435761u) >> 26 & 63];
        yXMLRPC rpc(call);
        rpc.SetMethod("corvane.sendlog");
        rpc.AppendStringParam(text.c_str());
        made = true;
    }
    return call;
}

HttpResponder& Server() {
    static HttpResponder server(HttpResponder::kReply, kAnswer);
    return server;
}

// Sends the shared record through a transport of its own. The response is polled until
// ReadResponseChunk reports the end, and parsed only if Call returned 0; otherwise that error is
// returned.
long OneCall() {
    kaCurlXMLRPCTransport t;
    t.SetProxySource([](const char*) { return kaCurlXMLRPCTransport::Proxy{}; });
    t.SetURL(Server().URL().c_str());
    long r = t.Call(LogCall(), true);
    if (r == 0)
        while (!t.ReadResponseChunk()) {
        }
    yRecord response;
    return r == 0 ? t.GetResponse(&response) : r;
}

// Finds the line that starts with the field name, steps over the name and the separator, and lets
// stol skip the padding and stop before the unit. A line of "VmRSS:", a tab and "5120 kB" gives
// 5120; a field that is not found gives -1.
long StatusKB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    size_t n = strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0)
            return std::stol(line.substr(n + 1));
    return -1;
}

void BM_TransportCall(benchmark::State& state) {
    LogCall();
    for (auto _ : state)
        if (OneCall() != 0)
            state.SkipWithError("call failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBody));
}
BENCHMARK(BM_TransportCall)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reporting the full size tells libcurl that the data was consumed; a smaller number would make
// the transfer fail with a write error.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_CurlEasyPost(benchmark::State& state) {
    yBuffer body;
    // Built once before the loop, so this benchmark times the post without the encoding.
    kaCurlXMLRPCTransport::BuildBody(LogCall(), true, &body);
    std::string url = Server().URL();
    for (auto _ : state) {
        CURL* e = curl_easy_init();
        curl_slist* h = curl_slist_append(nullptr, "Content-Type: text/xml");
        // A header name with no value removes that header, so libcurl does not hold back the large
        // body while waiting for a 100 Continue answer.
        h = curl_slist_append(h, "Expect:");
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_PROXY, "");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, h);
        // libcurl keeps this pointer without copying the bytes, so body must outlive
        // curl_easy_perform.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, static_cast<const char*>(body.Data()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.Size()));
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, discard);
        if (curl_easy_perform(e) != CURLE_OK)
            state.SkipWithError("post failed");
        curl_slist_free_all(h);
        curl_easy_cleanup(e);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBody));
}
BENCHMARK(BM_CurlEasyPost)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak resident memory of one call beyond what the process held before it, over the body size.
void BM_TransportPeakMemory(benchmark::State& state) {
    LogCall();
    Server();
    OneCall();  // warm up: libcurl's own start-up
    double ratio = 0;
    for (auto _ : state) {
        // On Linux, writing 5 here resets the VmHWM peak to the current resident size; otherwise
        // an earlier, higher peak would hide this call's.
        FILE* f = fopen("/proc/self/clear_refs", "w");
        if (!f || fputs("5", f) < 0) {
            state.SkipWithError("cannot reset the peak");
            if (f)
                fclose(f);
            break;
        }
        fclose(f);
        long before = StatusKB("VmRSS:");
        OneCall();
        long peak = StatusKB("VmHWM:");
        // The status values are in KiB, hence the 1024: a growth of 8,192 KiB gives 8,192 * 1024 /
        // 4,194,304 = 2.0. Each pass overwrites the ratio, so the last one is reported.
        ratio = double(peak - before) * 1024.0 / double(kBody);
    }
    state.counters["peak_over_body"] = ratio;
}
BENCHMARK(BM_TransportPeakMemory)->Iterations(3);

}  // namespace
namespace {
void BM_BuildBody(benchmark::State& state) {
    // Makes the static record before timing starts; the loop then pays only for encoding and for
    // the buffer's lifetime.
    LogCall();
    for (auto _ : state) {
        yBuffer body;
        kaCurlXMLRPCTransport::BuildBody(LogCall(), true, &body);
    }
}
BENCHMARK(BM_BuildBody)->Unit(benchmark::kMillisecond);
}  // namespace
