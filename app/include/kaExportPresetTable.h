// kaExportPresetTable: the encoder presets, one record table for the process. A preset names the
// settings of a recording or broadcast: the output format and a media description per stream.
//
// The program ships "encoder_presets.xml" (resource folder); each user works on a copy,
// "user_encoder_presets.xml" in the per-user data folder, into which newer shipped presets are
// merged. The user file is outside input: at most kMaxFileSize bytes, kMaxPresets presets and
// names of kMaxNameLength bytes, else it is refused like a damaged file. A damaged user file is
// kept beside it as "<user file>.damaged" and the shipped copy takes its place. Copies and saves
// replace the file only when everything was written (ySaveStream).
//
// Presets carry 'kBPs' ("preset_supported"): whether a format plug-in of this process can write
// them. It is computed once per process and again after every change, not per menu build.
// Presets of another system ("only_for_os" other than "linux") are dropped at that point. A
// preset without a settings child or without "format" in it is inert: never found, listed or
// supported.
//
// Threads: window and output threads. Every operation takes the table's lock itself, except
// PresetByName, whose caller holds it (read at least).
#pragma once
#include <cstdint>

#include "foXINetworkPush.h"
#include "yString.h"
#include "yTable.h"
#include "xIUnknown.h"

class foMediaRecord;
class foXIMovieFile;
class uResources;
class yRecord;

class kaExportPresetTable : public yTable {
public:
    static constexpr const char* kUserFileName = "user_encoder_presets.xml";
    static constexpr const char* kShippedFileName = "encoder_presets.xml";
    static constexpr unsigned long kMaxFileSize = 1ul << 20;
    static constexpr unsigned long kMaxPresets = 1000;
    static constexpr unsigned long kMaxNameLength = 255;
    static constexpr unsigned long kMaxDescriptionSize = 64ul << 10;

    kaExportPresetTable();
    ~kaExportPresetTable() override;

    // The process's table, made on first use; DestroyDefault (the application module's stop)
    // deletes it.
    static kaExportPresetTable* Default();
    static void DestroyDefault();

    void SetUserFileName(const char* name);
    const yString& UserFileName() const { return user_file_name_; }

    // Reads the user file (made from the shipped one when missing or damaged), then merges the
    // shipped presets into it. 0; the data folder's, copy's or parse's error.
    long Load(uResources& resources);
    // Writes the presets to the user file. 0, or -1 (the old file stays whole).
    long Save();

    // The first "encoder" preset with that exact name that has settings with a "format"; null
    // when none. The caller holds the table's lock.
    yRecord* PresetByName(const char* name);
    long FormatOfPreset(const char* name, yString& out);
    long GetPresetSettings(const char* name, yRecord& out);
    long SetPresetSettings(const char* name, const yRecord& settings);
    // Appends a preset with a copy of settings (when given); its index among the presets goes to
    // out_index. 0; -1 without a name, a name longer than kMaxNameLength, or at kMaxPresets.
    long AddPreset(const char* name, const yRecord* settings, unsigned long* out_index);
    // Removes the first preset with that name: 0, or -1 when none has it.
    long RemovePreset(const char* name);

    // The name of the first supported preset: 0; -1 (out unchanged) when there is none.
    long FirstSupportedPreset(yString& out);
    // Appends an item ('titl', 'cmd.' = name, "idx") per supported preset. With show_formats and
    // more than one supported format, titles read "<localised name> (<format>)".
    void BuildPresetMenu(yRecord& menu, bool show_formats);

    // Copies the settings to out and answers the format's interface (a reference the caller
    // releases), or null.
    foXIMovieFile* PresetSettingsAndInterface(const char* name, yRecord& out);
    // The format's bit rate of the preset (bits per second) in *value; -1 without a format.
    long PresetBitRate(const char* name, long* value);
    // The format's summary of the preset, localised; -1 without a format.
    long DescribePreset(const char* name, yString& out);
    // The first media description of the settings of that type, copied to out.
    bool FindMediaOfType(const char* name, int32_t type, foMediaRecord& out);
    // Writes the session description that the format gives for the preset and destination to
    // path. The movie must answer "foXINetworkPush" before any output is opened; the output it
    // opens to describe is closed again. Only unicast and multicast outputs (transports 3, 4) are
    // described, and only when their URL and location hold no blank or control character. The
    // text must pass IsWritableDescription; the file is written whole or not at all (an old file
    // stays as it was). 0 when written, else -1.
    long WriteSessionDescription(const char* path, const char* preset_name, const yRecord& destination);
    // A URL or location part fit for a description line: no blank, no control character.
    static bool IsCleanURLPart(const char* text);
    // A description text the writer accepts: 1 to kMaxDescriptionSize bytes of whole lines (it
    // ends with a line end), no control character but CR and LF.
    static bool IsWritableDescription(const char* text);

    // Steps of Load, public for tests and tools. Parse replaces the presets with the file's;
    // Merge appends the shipped presets newer than the table's version.
    long Parse(const char* path);
    long Merge(const char* shipped_path);

    long Version();
    // Distinct formats among the supported presets (after marking).
    long SupportedFormatCount();
    // Presets held (inert ones too).
    unsigned long PresetCount();

private:
    // Under the write lock: marks support and drops other systems' presets, when a change asks.
    void ensure_marked();
    void mark_supported(yRecord& root);
    void remove_other_os_presets(yRecord& root);
    yRecord* root();
    long user_path(yString& out);
    long copy_shipped_to_user(const char* shipped, const char* user);

    yString user_file_name_;
    yString shipped_file_name_;
    long version_ = 1;
    long supported_formats_ = 0;
    bool marked_ = false;
};

