// Outputs on the real QuickTime writer: a small preset in the program's table and a broadcast
// announced over RTSP.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "OutputStage.h"
#include "QTTestMedia.h"
#include "foOutputAccessor.h"
#include "kaExportPresetTable.h"

// Adds a QuickTime preset of that name (64 x 36 at 30 fps, with sound) to the program's table
// unless it holds one already.
inline void AddSmallQuickTimePreset(const char* name) {
    kaExportPresetTable* table = kaExportPresetTable::Default();
    yString format;
    if (table->FormatOfPreset(name, format) == 0) return;
    yRecord settings("movie");
    settings.SetCString("format", "QuickTime");
    QTRecordingTracks(settings, 64, 36, 30, true);
    EXPECT_EQ(0, table->AddPreset(name, &settings, nullptr));
}

// A broadcast of the preset announced to the server at url ("host:port") as "live.sdp";
// timeout_ms 0 keeps the output's own time-out.
inline yRecord* NewAnnouncedOutput(const std::string& url, const char* preset, int32_t timeout_ms = 0) {
    yRecord* stream = NewOutput(fo_output_streaming, url, preset);
    foOutputAccessor a(stream);
    a.SetStreamingTransport(fo_transport_rtsp_announce);
    a.SetLocationOnServer("live.sdp");
    if (timeout_ms) a.SetMilliTimeout(timeout_ms);
    return stream;
}
