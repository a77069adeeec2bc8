// kaLevelWatchList: feeds audio meters from the engine's level sources. The main window's and the
// shot editor's tickers call Poll on their threads; entries are added and removed on window
// threads. One leaf lock serialises them. Every object of an entry holds one reference while
// the entry lives.
#pragma once
#include <cstdint>
#include <vector>

class neXIAudioLevels;
class neXIVolume;
class uwAudioMeter_XI;
class yCritical;

class kaLevelWatchList {
public:
    kaLevelWatchList();
    ~kaLevelWatchList();
    kaLevelWatchList(const kaLevelWatchList&) = delete;
    kaLevelWatchList& operator=(const kaLevelWatchList&) = delete;

    // A device's own levels (source id 0). Meters may be null.
    void AddLevelSource(neXIAudioLevels* source, uwAudioMeter_XI* left, uwAudioMeter_XI* right);
    // One source's levels, read from a provider by source id.
    void AddProviderSource(neXIVolume* provider, int32_t source_id, uwAudioMeter_XI* left,
                           uwAudioMeter_XI* right);
    // Removes the first entry of that source id; 0, or -1 when there is none.
    long RemoveSource(int32_t source_id);
    void RemoveAll();
    // Reads each entry's levels (dB) and sets each meter to 1.0 - DBToLinear100(level) x 0.01:
    // 0 dB gives 0.0, silence 1.0. A source the provider has not heard reads as silence.
    void Poll();

    long Count() const;

private:
    struct Entry {
        int32_t source_id;
        neXIAudioLevels* source;
        neXIVolume* provider;
        uwAudioMeter_XI* left;
        uwAudioMeter_XI* right;
    };
    void add(const Entry& e);
    static void release(Entry& e);

    yCritical* lock_;
    std::vector<Entry> entries_;
};
