/*
 * Checks how foBaseWriteMovie creates streams, opens, updates and closes outputs, and writes its
 * tracks to a record. TestWriteMovie supplies the format's side: it logs opens and closes in calls
 * and fails on request, through a URL containing "fail", a track's "refuse" value or close_result.
 * TestStream keeps the arguments of its last write. Where the two share a WriteProbe, each marks
 * its own work and counts an overlap with the other's as a violation. Movies and streams are
 * reference counted, so the tests end with Release calls instead of delete.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foMediaRecord.h"
#include "foMovie.h"
#include "foStreamBuffer.h"

namespace {

// Counts writes in flight; opens and closes check that none is.
struct WriteProbe {
    std::atomic<int> in_flight{0};
    // Raised by the movie around an open or close, as in_flight is by the stream around a write.
    // Each side raises its own mark before it reads the other's, so when the two overlap at least
    // one of them sees it.
    std::atomic<bool> changing{false};
    std::atomic<int> violations{0};
    std::atomic<long> writes{0};
};

class TestStream final : public foStream {
public:
    TestStream(const foMediaRecord& track, WriteProbe* probe, long result = 0)
        : track_(track), output_(track), probe_(probe), result_(result) {}
    // The five-argument overload below would hide the base's buffer version from calls through a
    // TestStream, so it is named again and passed on.
    long WriteSample(foStreamBuffer* buffer, int64_t time) override { return foStream::WriteSample(buffer, time); }
    long WriteSample(const void* data, int32_t size, int64_t time, int32_t count, int64_t duration) override {
        last_size = size;
        last_time = time;
        last_count = count;
        last_duration = duration;
        if (probe_) {
            probe_->in_flight.fetch_add(1);
            if (probe_->changing.load()) probe_->violations.fetch_add(1);
            // Stretches the write so that an open or close has time to run into it. The fence
            // keeps the compiler from dropping the empty loop.
            for (int spin = 0; spin < 200; ++spin) {
                std::atomic_signal_fence(std::memory_order_seq_cst);
            }
            // Catches a change that began after the first look.
            if (probe_->changing.load()) probe_->violations.fetch_add(1);
            probe_->in_flight.fetch_sub(1);
            probe_->writes.fetch_add(1);
        }
        return result_;
    }
    foMediaRecord* OutputFormat() override { return &output_; }
    foMediaRecord* TrackFormat() override { return &track_; }

    // Plain fields without a lock: the tests read them only on the thread that wrote the sample.
    int32_t last_size = 0;
    int64_t last_time = 0;
    int32_t last_count = 0;
    int64_t last_duration = 0;

private:
    foMediaRecord track_;
    foMediaRecord output_;
    WriteProbe* probe_;
    long result_;
};

// Opens outputs as told by the URL: "fail" in it gives -7. Records every open and close.
class TestWriteMovie final : public foBaseWriteMovie {
public:
    explicit TestWriteMovie(WriteProbe* probe = nullptr) : probe_(probe) {}

    long CreateWriteStream(const foMediaRecord& format, foStream** out) override {
        // A track record with refuse set fails here, before a stream exists.
        if (format.AsInt32("refuse", 0)) return -9;
        auto* stream = new TestStream(format, probe_);
        if (list_own) {
            // The list gets a reference of its own; the one from new goes to the caller through
            // out.
            stream->AddRef();
            streams_.Append(stream);
        }
        *out = stream;
        return 0;
    }
    long OpenOutput(foOutputAccessor& output, const yRecord*, yRecord*) override {
        long result = change([&] {
            const char* url = output.URL();
            // Logged before the result is known, so calls also shows opens that fail. A null URL
            // is logged as empty and succeeds.
            calls.push_back(std::string("open ") + (url ? url : ""));
            return url && std::string(url).find("fail") != std::string::npos ? -7L : 0L;
        });
        return result;
    }
    long CloseOutput(foOutputAccessor& output, foOutputAccessor& stored, yRecord*) override {
        return change([&] {
            calls.push_back("close " + std::to_string(stored.OutputType()));
            return close_result;
        });
    }
    long TrackCount() override { return static_cast<long>(tracks.size()); }
    long TrackFormat(long index, foMediaRecord& out) override {
        out = tracks.at(index);
        return 0;
    }
    uint32_t FormatID() override { return 77; }
    const char* FormatName() override { return "Test"; }
    bool GetInfoRecord(yRecord& out) override { return true; }
    bool ExtensionAt(long index, yString& out) override { return false; }

    yRecord& Destination() { return destination_; }

    std::vector<std::string> calls;
    long close_result = 0;
    bool list_own = false;  // CreateWriteStream lists the stream with a reference of the movie's
    std::vector<foMediaRecord> tracks;

private:
    // Runs an open or close while changing is raised and looks for writes before and after it. The
    // short sleep leaves room for a writer that is not held off to show itself. Without a probe
    // the body runs alone.
    template <class F>
    long change(F body) {
        if (!probe_) return body();
        probe_->changing.store(true);
        if (probe_->in_flight.load() != 0) probe_->violations.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        long result = body();
        if (probe_->in_flight.load() != 0) probe_->violations.fetch_add(1);
        probe_->changing.store(false);
        return result;
    }
    WriteProbe* probe_;
};

// Packs the type and enabled state of a media record into a plain record that the tests hand to
// AddChild.
yRecord* track(int32_t type, bool enabled) {
    auto* t = new yRecord();
    foMediaRecord media(type);
    media.SetEnabled(enabled);
    t->Copy(media, true, false);
    return t;
}

yRecord* output(int32_t type, bool enabled, const char* url) {
    auto* r = new yRecord();
    foOutputAccessor a(r);
    a.SetOutputType(type);
    a.SetOutputEnabled(enabled);
    a.SetURL(url);
    return r;
}

}  // namespace

// Of three tracks the disabled video is passed over, so two streams result. A missing out pointer
// gives -22, and a type without a stream gives -1 and sets the pointer to null.
TEST(foBaseWriteMovieTest, CreateStreamsMakesOneStreamPerEnabledTrack) {
    auto* movie = new TestWriteMovie();
    yRecord tracks;
    tracks.AddChild(track(kfoVideo, false));
    tracks.AddChild(track(kfoAudio, true));
    tracks.AddChild(track(kfoVideo, true));
    ASSERT_EQ(movie->CreateStreams(tracks), 0);
    EXPECT_EQ(movie->StreamCount(), 2);

    foStream* stream = nullptr;
    EXPECT_EQ(movie->GetWriteStreamForType(kfoVideo, nullptr), -22);
    ASSERT_EQ(movie->GetWriteStreamForType(kfoVideo, &stream), 0);
    EXPECT_EQ(stream->TrackFormat()->Type(), kfoVideo);
    EXPECT_EQ(stream->AddRef(), 3);  // the movie's, ours, this one
    // These undo the AddRef above and the reference from GetWriteStreamForType; the movie's own
    // stays until the movie goes.
    stream->Release();
    stream->Release();
    EXPECT_EQ(movie->GetWriteStreamForType('text', &stream), -1);
    EXPECT_EQ(stream, nullptr);
    movie->Release();
}

// With list_own each stream is already in the movie's list when CreateStreams gets it back. Adding
// it again would make StreamCount 4 and leave one reference too many, so both are checked.
TEST(foBaseWriteMovieTest, CreateStreamsKeepsOneEntryForAStreamTheMovieListedItself) {
    auto* movie = new TestWriteMovie();
    movie->list_own = true;
    yRecord tracks;
    tracks.AddChild(track(kfoAudio, true));
    tracks.AddChild(track(kfoVideo, true));
    ASSERT_EQ(movie->CreateStreams(tracks), 0);
    EXPECT_EQ(movie->StreamCount(), 2);
    foStream* stream = nullptr;
    ASSERT_EQ(movie->GetWriteStreamForType(kfoVideo, &stream), 0);
    EXPECT_EQ(stream->AddRef(), 3);  // the movie's, ours, this one
    stream->Release();
    stream->Release();
    movie->Release();
}

// Nothing to create counts as success. In the second half audio is created, the refused video
// stops the work with -9, and the enabled video after it is not reached, hence one stream.
TEST(foBaseWriteMovieTest, CreateStreamsWithNoEnabledTrackOrAFailure) {
    auto* movie = new TestWriteMovie();
    yRecord none;
    none.AddChild(track(kfoVideo, false));
    none.AddChild(track(kfoAudio, false));
    EXPECT_EQ(movie->CreateStreams(none), 0);
    EXPECT_EQ(movie->StreamCount(), 0);
    foStream* stream = nullptr;
    EXPECT_EQ(movie->GetWriteStreamForType(kfoVideo, &stream), -1);

    yRecord failing;
    failing.AddChild(track(kfoAudio, true));
    yRecord* refused = track(kfoVideo, true);
    refused->SetInt32("refuse", 1);
    failing.AddChild(refused);
    failing.AddChild(track(kfoVideo, true));
    EXPECT_EQ(movie->CreateStreams(failing), -9);
    EXPECT_EQ(movie->StreamCount(), 1);  // the stream made before stays
    movie->Release();
}

TEST(foBaseWriteMovieTest, BeginWritingOpensEnabledOutputsInOrderAndKeepsACopy) {
    auto* movie = new TestWriteMovie();
    yRecord destination;
    destination.AddChild(output(fo_output_archive, true, "/movies/a.wmv"));
    destination.AddChild(output(fo_output_streaming, false, "rtsp://off/x"));
    ASSERT_EQ(movie->BeginWritingFromDestination(destination, nullptr, nullptr), 0);
    EXPECT_EQ(movie->calls, (std::vector<std::string>{"open /movies/a.wmv"}));
    // The disabled output is not opened but still kept, so it can be found at index 1 below.
    EXPECT_EQ(movie->Destination().ChildCount(), 2u);
    EXPECT_TRUE(movie->IsOutputActive(fo_output_archive));
    EXPECT_FALSE(movie->IsOutputActive(fo_output_streaming));

    yRecord copy;
    foOutputAccessor into(&copy);
    EXPECT_EQ(movie->get_output_at(1, into), 0);
    EXPECT_STREQ(into.URL(), "rtsp://off/x");
    EXPECT_EQ(movie->get_output_at(2, into), -1);
    foOutputAccessor none;
    EXPECT_EQ(movie->get_output_at(0, none), 0);
    movie->Release();
}

// After a failed start, the outputs that never opened must not report as active.
TEST(foBaseWriteMovieTest, FailedBeginWritingLeavesUnopenedOutputsInactive) {
    auto* movie = new TestWriteMovie();
    yRecord destination;
    destination.AddChild(output(fo_output_archive, true, "/movies/a.wmv"));
    destination.AddChild(output(fo_output_streaming, true, "rtsp://fail/x"));
    destination.AddChild(output(3, true, "rtsp://never/x"));
    // The URL of the second output makes its open fail with -7, and that result reaches the
    // caller. The third is never tried, and the first stays open: calls holds two opens and no
    // close.
    EXPECT_EQ(movie->BeginWritingFromDestination(destination, nullptr, nullptr), -7);
    EXPECT_EQ(movie->calls, (std::vector<std::string>{"open /movies/a.wmv", "open rtsp://fail/x"}));
    EXPECT_TRUE(movie->IsOutputActive(fo_output_archive));
    EXPECT_FALSE(movie->IsOutputActive(fo_output_streaming));
    EXPECT_FALSE(movie->IsOutputActive(3));
    EXPECT_EQ(movie->Destination().ChildCount(), 3u);  // kept, disabled
    // The caller's destination is not touched.
    EXPECT_TRUE(foOutputAccessor(destination.Child(1)).OutputEnabled());
    movie->Release();
}

// One movie goes through the whole life of an output, so the steps depend on their order:
// close_result stays at -5 once set, and given keeps the failing URL from the point where it is
// changed.
TEST(foBaseWriteMovieTest, UpdateOutputAddRemoveEnable) {
    auto* movie = new TestWriteMovie();
    yRecord given_record;
    foOutputAccessor given(&given_record);
    given.SetOutputType(fo_output_streaming);
    given.SetOutputEnabled(true);
    given.SetURL("rtsp://server/live");

    // Enable and remove of a type that has no stored output change nothing.
    EXPECT_EQ(movie->UpdateOutput(given, nullptr, nullptr, fo_output_update_enable), -1);
    EXPECT_EQ(movie->UpdateOutput(given, nullptr, nullptr, fo_output_update_remove), -1);
    EXPECT_EQ(movie->Destination().ChildCount(), 0u);
    EXPECT_TRUE(movie->calls.empty());

    ASSERT_EQ(movie->UpdateOutput(given, nullptr, nullptr, fo_output_update_add), 0);
    ASSERT_EQ(movie->Destination().ChildCount(), 1u);
    EXPECT_STREQ(foOutputAccessor(movie->Destination().Child(0)).URL(), "rtsp://server/live");
    EXPECT_TRUE(movie->IsOutputActive(fo_output_streaming));

    yRecord off_record;
    foOutputAccessor off(&off_record);
    off.SetOutputType(fo_output_streaming);
    off.SetOutputEnabled(false);
    // An enable call needs just the type and the flag; off is given no URL, and the stored output
    // is the one changed.
    EXPECT_EQ(movie->UpdateOutput(off, nullptr, nullptr, fo_output_update_enable), 0);
    EXPECT_FALSE(movie->IsOutputActive(fo_output_streaming));
    EXPECT_STREQ(movie->Destination().Child(0)->XMLTag(), "output");

    // A failing close still removes the stored output.
    movie->close_result = -5;
    EXPECT_EQ(movie->UpdateOutput(given, nullptr, nullptr, fo_output_update_remove), -5);
    EXPECT_EQ(movie->Destination().ChildCount(), 0u);
    EXPECT_FALSE(movie->IsOutputActive(fo_output_streaming));

    // A failing open stores nothing.
    given.SetURL("rtsp://fail/live");
    EXPECT_EQ(movie->UpdateOutput(given, nullptr, nullptr, fo_output_update_add), -7);
    EXPECT_EQ(movie->Destination().ChildCount(), 0u);

    // Unknown kinds are refused without calling the format.
    size_t calls = movie->calls.size();
    // given still has the failing URL here, so -1 instead of -7 also shows that no open was tried.
    EXPECT_EQ(movie->UpdateOutput(given, nullptr, nullptr, 4), -1);
    EXPECT_EQ(movie->UpdateOutput(given, nullptr, nullptr, 0), -1);
    EXPECT_EQ(movie->calls.size(), calls);

    // Without a record the type is 1 (archive).
    foOutputAccessor bare;
    ASSERT_EQ(movie->UpdateOutput(bare, nullptr, nullptr, fo_output_update_add), 0);
    foOutputAccessor stored;
    EXPECT_EQ(foOutputAccessor::FindOutputForType(movie->Destination(), stored, fo_output_archive, false), 0);
    movie->Release();
}

// One thread writes samples inside BeginStreamWrite/EndStreamWrite while another adds and removes
// outputs: no write is ever in flight during an open or close.
TEST(foBaseWriteMovieTest, NoWriteInFlightDuringOpenOrClose) {
    // The writer thread and the movie both use the probe, so it must outlive them; it is declared
    // first and the thread is joined before the end.
    WriteProbe probe;
    auto* movie = new TestWriteMovie(&probe);
    yRecord tracks;
    tracks.AddChild(track(kfoVideo, true));
    ASSERT_EQ(movie->CreateStreams(tracks), 0);
    foStream* stream = nullptr;
    ASSERT_EQ(movie->GetWriteStreamForType(kfoVideo, &stream), 0);

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        char sample[64] = {};
        int64_t time = 0;
        while (!stop.load()) {
            movie->BeginStreamWrite();
            stream->WriteSample(sample, sizeof sample, time++, 1, 1);
            movie->EndStreamWrite();
        }
    });
    yRecord record;
    foOutputAccessor given(&record);
    given.SetOutputType(fo_output_streaming);
    given.SetOutputEnabled(true);
    given.SetURL("rtsp://server/live");
    int changes = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    // Runs for at least 150 milliseconds and until 100 writes are done, so a writer thread that
    // starts late still gets its chances to overlap.
    while (std::chrono::steady_clock::now() < until || probe.writes.load() < 100) {
        EXPECT_EQ(movie->UpdateOutput(given, nullptr, nullptr, fo_output_update_add), 0);
        EXPECT_EQ(movie->UpdateOutput(given, nullptr, nullptr, fo_output_update_remove), 0);
        changes += 2;
    }
    stop.store(true);
    // The thread uses stream and movie, so it must be finished before they are released.
    writer.join();
    EXPECT_EQ(probe.violations.load(), 0);
    EXPECT_GT(probe.writes.load(), 0);
    EXPECT_GT(changes, 0);
    stream->Release();
    movie->Release();
}

// The count is 1 from GetBuffer, 2 with AddWritingRef, 1 after the write and 0 when the producer
// lets go. The group has one buffer and may not grow, so the second pass, whose write fails with
// -3, gets a buffer only if the first pass gave it back.
TEST(foBaseWriteMovieTest, WriteSampleOfABufferDropsOneReferenceWhateverTheResult) {
    foStreamBufferGroup group;
    ASSERT_EQ(group.CreateBuffers(1, 256), 0);
    for (long result : {0L, -3L}) {
        foMediaRecord video(kfoVideo);
        auto* stream = new TestStream(video, nullptr, result);
        foStreamBuffer* buffer = nullptr;
        ASSERT_EQ(group.GetBuffer(&buffer, false), 0);
        buffer->SetNumberOfSamples(3);
        buffer->SetDurationForData(40);
        buffer->AddWritingRef();
        EXPECT_EQ(stream->WriteSample(buffer, 1234), result);
        EXPECT_EQ(stream->last_size, 256);
        EXPECT_EQ(stream->last_time, 1234);
        EXPECT_EQ(stream->last_count, 3);
        EXPECT_EQ(stream->last_duration, 40);
        EXPECT_EQ(buffer->WritingRefCount(), 1);  // the producer's
        buffer->ReturnToGroupIfWritingRefCountIsZero();
        EXPECT_EQ(group.HandedOutCount(), 0);
        stream->Release();
    }
}

// Without tracks the call fails and must leave the record alone, which the variable count and the
// missing tag show. With tracks it adds the name, the id and one child per track in order.
TEST(foBaseWriteMovieTest, ArchiveTracksToRecord) {
    auto* movie = new TestWriteMovie();
    yRecord record;
    record.SetInt32("keep", 1);
    EXPECT_EQ(movie->ArchiveTracksToRecord(record), -1);
    EXPECT_EQ(record.VariableCount(), 1u);
    EXPECT_EQ(record.XMLTag(), nullptr);

    foMediaRecord video(kfoVideo);
    video.SetWidth(640);
    movie->tracks = {video, foMediaRecord(kfoAudio)};
    ASSERT_EQ(movie->ArchiveTracksToRecord(record), 0);
    EXPECT_STREQ(record.XMLTag(), "movie");
    EXPECT_STREQ(record.AsCString("format_name"), "Test");
    EXPECT_EQ(record.AsInt32("format_id"), 77);
    ASSERT_EQ(record.ChildCount(), 2u);
    EXPECT_STREQ(record.Child(0)->XMLTag(), "track");
    // The width shows that more of a track's format is copied than its type.
    EXPECT_EQ(foMediaRecord(*record.Child(0)).Width(), 640);
    EXPECT_EQ(foMediaRecord(*record.Child(1)).Type(), kfoAudio);
    movie->Release();
}

TEST(foBaseWriteMovieTest, BaseAnswersOfStreamsAndMovies) {
    foMediaRecord video(kfoVideo);
    auto* stream = new TestStream(video, nullptr);
    long count = 0;
    bool exact = false;
    EXPECT_EQ(stream->GetInFlightWriteBufferCount(&count, &exact), 0);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(exact);
    fo_output_statistics stats;
    EXPECT_EQ(stream->GetOutputStatistics(stats), -28);
    EXPECT_EQ(stream->SetFormat(video), -1);
    EXPECT_EQ(stream->InitalizeWritingWithGroup(nullptr), 0);
    EXPECT_EQ(stream->Timescale(), 0);
    void* iface = nullptr;
    EXPECT_EQ(stream->QueryInterface("foStream", &iface), 0);
    EXPECT_EQ(iface, static_cast<xIUnknown*>(stream));
    // Drops the reference that QueryInterface added. The failed query below adds none, so the next
    // Release is the last.
    stream->Release();
    EXPECT_EQ(stream->QueryInterface("foMovie", &iface), -1);
    stream->Release();

    auto* movie = new TestWriteMovie();
    EXPECT_EQ(movie->CreateDiskFile("/tmp/x"), -1);
    EXPECT_EQ(movie->BeginWriting(nullptr), -1);
    EXPECT_EQ(movie->QueryInterface("foMovie", &iface), 0);
    movie->Release();
    movie->Release();
}
