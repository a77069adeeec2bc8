// libwmrt: our stand-in for the Windows Media Format runtime, a small layer over FFmpeg.
//
// Shaped after the runtime operations the writer plug-in calls: a profile manager with codec
// information, profiles of stream configurations and mutual exclusions, a writer with inputs,
// pooled sample buffers, sinks and header attributes. Objects are reference counted (AddRef /
// Release; the last Release deletes) and answer 32-bit results (wm_result): 0 success, 1 a
// sample the writer dropped, negative (high bit set) failure. What the platform's runtime splits
// into several interfaces of one object (media properties, video properties, property vault of a
// stream configuration; the writer's advanced and header interfaces) is one class here.
//
// Entry points (plain C, resolved by name by a plug-in that opens the library): see the end.
//
// Threads: a writer runs one encoding thread per profile stream; sinks are written by those
// threads under the writer's sink lock. WriteSample and AllocateSample take only the input's
// queue lock (no allocation, no encoding). Profile objects and the codec information belong to
// one thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>

#define WMRT_API __attribute__((visibility("default")))

using wm_result = int32_t;
using wm_guid = uint32_t;  // four-character codes stand in for the platform's GUIDs

inline constexpr wm_result WM_S_OK = 0;
inline constexpr wm_result WM_S_FALSE = 1;  // the writer dropped the sample (queue full)
inline constexpr wm_result WM_E_FAIL = int32_t(0x80004005);
inline constexpr wm_result WM_E_POINTER = int32_t(0x80004003);
inline constexpr wm_result WM_E_INVALIDARG = int32_t(0x80070057);
inline constexpr wm_result WM_E_OUTOFMEMORY = int32_t(0x8007000E);
inline constexpr wm_result WM_E_PATH_NOT_FOUND = int32_t(0x80070003);  // ENOENT, ENOTDIR
inline constexpr wm_result WM_E_INVALID_NAME = int32_t(0x8007007B);    // EINVAL, ENAMETOOLONG
inline constexpr wm_result WM_E_ACCESS_DENIED = int32_t(0x80070005);   // EACCES, EPERM, EROFS
inline constexpr wm_result WM_E_DISK_FULL = int32_t(0x80070070);       // ENOSPC, EDQUOT
inline constexpr wm_result WM_E_FILE_TOO_LARGE = int32_t(0x800700DF);  // EFBIG: the file size limit
inline constexpr wm_result WM_E_WRITE_FAULT = int32_t(0x8007001D);     // any other write error
inline constexpr wm_result WM_E_INVALID_REQUEST = int32_t(0xC00D0BBE);  // wrong state for the call
inline constexpr wm_result WM_E_INVALID_PROFILE = int32_t(0xC00D0BC6);
inline constexpr wm_result WM_E_INVALID_INPUT_FORMAT = int32_t(0xC00D0BB8);
inline constexpr wm_result WM_E_NO_CODEC = int32_t(0xC00D0BC3);
inline constexpr wm_result WM_E_NOINTERFACE = int32_t(0x80004002);
inline constexpr wm_result WM_E_BUFFER_TOO_SMALL = int32_t(0x8007007A);
inline constexpr wm_result WM_E_NO_MORE_SAMPLES = int32_t(0xC00D0BCF);  // end of a reader's stream
inline constexpr wm_result WM_E_INVALID_DATA = int32_t(0xC00D002F);    // not an ASF file, or a broken one
// Network results.
inline constexpr wm_result WM_E_PUBLISHING_POINT_NOT_FOUND = int32_t(0xC00D001C);
inline constexpr wm_result WM_E_PORT_IN_USE = int32_t(0xC00D0028);
inline constexpr wm_result WM_E_SERVER_NOT_FOUND = int32_t(0xC00D0035);
inline constexpr wm_result WM_E_SERVER_UNAVAILABLE = int32_t(0xC00D2EE6);
inline constexpr wm_result WM_E_PUSH_CANNOT_CONNECT = int32_t(0xC00D2F0B);
inline constexpr wm_result WM_E_INCOMPATIBLE_PUSH_SERVER = int32_t(0xC00D2F0C);

inline bool WM_FAILED(wm_result r) { return r < 0; }
// Statuses reported through IWMStatusCallback::OnStatus.
enum WMT_STATUS : int32_t { WMT_ERROR = 0, WMT_CONNECTING = 8, WMT_STARTED = 11, WMT_STOPPED = 12, WMT_CLOSED = 13 };
// Interface ids for QueryInterface of the callback objects.
inline constexpr wm_guid IID_IWMUnknown = 'IUNK';
inline constexpr wm_guid IID_IWMStatusCallback = 'STCB';
inline constexpr wm_guid IID_IWMCredentialCallback = 'CRCB';
inline constexpr uint32_t WM_CREDENTIAL_ENCRYPT = 0x10;
// An errno value of a file operation as a result (0 for 0).
WMRT_API wm_result WMResultFromErrno(int error);

// Major types, subtypes, format types, mutual exclusion types.
inline constexpr wm_guid WMMEDIATYPE_Video = 'vids';
inline constexpr wm_guid WMMEDIATYPE_Audio = 'auds';
inline constexpr wm_guid WMMEDIASUBTYPE_WMV2 = 'WMV2';
inline constexpr wm_guid WMMEDIASUBTYPE_WMV1 = 'WMV1';
inline constexpr wm_guid WMMEDIASUBTYPE_WMV3 = 'WMV3';
inline constexpr wm_guid WMMEDIASUBTYPE_WMAudioV8 = 0x161;  // Windows Media Audio 2 (wmav2)
inline constexpr wm_guid WMMEDIASUBTYPE_PCM = 1;
inline constexpr wm_guid WMMEDIASUBTYPE_RGB32 = 'RGB4';
inline constexpr wm_guid WMMEDIASUBTYPE_RGB24 = 'RGB3';
inline constexpr wm_guid WMMEDIASUBTYPE_RGB555 = 'R555';
inline constexpr wm_guid WMMEDIASUBTYPE_RGB565 = 'R565';
inline constexpr wm_guid WMMEDIASUBTYPE_YVYU = 'YVYU';
inline constexpr wm_guid WMMEDIASUBTYPE_YUY2 = 'YUY2';
inline constexpr wm_guid WMMEDIASUBTYPE_UYVY = 'UYVY';
inline constexpr wm_guid WMMEDIASUBTYPE_YV12 = 'YV12';
inline constexpr wm_guid WMFORMAT_VideoInfo = 'VIH ';
inline constexpr wm_guid WMFORMAT_WaveFormatEx = 'WFEX';
inline constexpr wm_guid CLSID_WMMUTEX_Bitrate = 'MXBR';
inline constexpr uint32_t WMT_VER_9_0 = 0x00090000;
inline constexpr uint32_t WM_SF_CLEANPOINT = 1;
// Attribute and property types.
enum WMT_ATTR_DATATYPE : int32_t {
    WMT_TYPE_DWORD = 0,
    WMT_TYPE_STRING = 1,
    WMT_TYPE_BOOL = 3,
    WMT_TYPE_QWORD = 4,
    WMT_TYPE_WORD = 5
};

#pragma pack(push, 1)
struct WM_RECT {
    int32_t left, top, right, bottom;
};
struct WM_BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
struct WM_VIDEOINFOHEADER {
    WM_RECT rcSource;
    WM_RECT rcTarget;
    uint32_t dwBitRate;
    uint32_t dwBitErrorRate;
    int64_t AvgTimePerFrame;  // 100-ns units
    WM_BITMAPINFOHEADER bmiHeader;
};
struct WM_WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WM_BITMAPINFOHEADER) == 40);
static_assert(sizeof(WM_VIDEOINFOHEADER) == 88);
static_assert(sizeof(WM_WAVEFORMATEX) == 18);

// A media type; pbFormat points at cbFormat bytes of format block (as a rule just behind the
// header in the same allocation).
struct WM_MEDIA_TYPE {
    wm_guid majortype;
    wm_guid subtype;
    int32_t bFixedSizeSamples;
    int32_t bTemporalCompression;
    uint32_t lSampleSize;
    wm_guid formattype;
    void* pUnk;
    uint32_t cbFormat;
    uint8_t* pbFormat;
};

// Statistics of one profile stream (stream number) of a writer.
struct WM_WRITER_STATISTICS {
    uint64_t qwSampleCount;
    uint64_t qwByteCount;
    uint64_t qwDroppedSampleCount;
    uint32_t dwCurrentBitrate;
};

class IWMUnknown {
public:
    virtual long AddRef() = 0;
    virtual long Release() = 0;

protected:
    virtual ~IWMUnknown() = default;
};

// A stream of a profile, or a format of a codec. Media types are read in two calls: first with a
// null type for the size, then with a block of that size (the format block follows the header).
class IWMStreamConfig : public IWMUnknown {
public:
    virtual wm_result GetStreamType(wm_guid* major) = 0;
    virtual wm_result GetStreamNumber(uint16_t* number) = 0;
    virtual wm_result SetStreamNumber(uint16_t number) = 0;
    virtual wm_result GetBitrate(uint32_t* bits_per_second) = 0;
    virtual wm_result SetBitrate(uint32_t bits_per_second) = 0;
    virtual wm_result GetBufferWindow(uint32_t* milliseconds) = 0;
    virtual wm_result SetBufferWindow(uint32_t milliseconds) = 0;
    // media properties
    virtual wm_result GetMediaType(WM_MEDIA_TYPE* type, uint32_t* size) = 0;
    virtual wm_result SetMediaType(const WM_MEDIA_TYPE* type) = 0;
    // video properties (100-ns units; quality 0..100)
    virtual wm_result GetMaxKeyFrameSpacing(int64_t* spacing) = 0;
    virtual wm_result SetMaxKeyFrameSpacing(int64_t spacing) = 0;
    virtual wm_result GetQuality(uint32_t* quality) = 0;
    virtual wm_result SetQuality(uint32_t quality) = 0;
    // property vault ("_COMPLEXITYEX", WORD)
    virtual wm_result SetProperty(const char* name, WMT_ATTR_DATATYPE type, const uint8_t* value, uint32_t size) = 0;
    virtual wm_result GetProperty(const char* name, WMT_ATTR_DATATYPE* type, uint8_t* value, uint32_t* size) = 0;
};

class IWMMutualExclusion : public IWMUnknown {
public:
    virtual wm_result AddStream(uint16_t number) = 0;
    virtual wm_result GetStreams(uint16_t* numbers, uint16_t* count) = 0;
    virtual wm_result SetType(wm_guid type) = 0;
    virtual wm_result GetType(wm_guid* type) = 0;
};

class IWMProfile : public IWMUnknown {
public:
    // A configuration numbered one past the highest stream number of the profile (not added yet).
    virtual wm_result CreateNewStream(wm_guid major, IWMStreamConfig** out) = 0;
    // Copies the configuration in; a number already used is refused.
    virtual wm_result AddStream(IWMStreamConfig* config) = 0;
    virtual wm_result GetStreamCount(uint32_t* count) = 0;
    virtual wm_result GetStream(uint32_t index, IWMStreamConfig** out) = 0;
    virtual wm_result CreateNewMutualExclusion(IWMMutualExclusion** out) = 0;
    virtual wm_result AddMutualExclusion(IWMMutualExclusion* exclusion) = 0;
    virtual wm_result GetMutualExclusionCount(uint32_t* count) = 0;
    virtual wm_result GetMutualExclusion(uint32_t index, IWMMutualExclusion** out) = 0;
};

// The codec catalogue. Names are UTF-8 (length first: a null name gives the size with the
// terminator).
class IWMCodecInfo : public IWMUnknown {
public:
    virtual wm_result GetCodecInfoCount(wm_guid major, uint32_t* count) = 0;
    virtual wm_result GetCodecName(wm_guid major, uint32_t codec, char* name, uint32_t* length) = 0;
    virtual wm_result GetCodecFormatCount(wm_guid major, uint32_t codec, uint32_t* count) = 0;
    virtual wm_result GetCodecFormat(wm_guid major, uint32_t codec, uint32_t format, IWMStreamConfig** out) = 0;
    // "_COMPLEXITYEXLIVE" (DWORD) is answered for video codecs.
    virtual wm_result GetCodecProp(wm_guid major, uint32_t codec, const char* name, WMT_ATTR_DATATYPE* type,
                                   uint8_t* value, uint32_t* size) = 0;
    // Appended: a format's stream configuration and its description ("96 kbps, 44 kHz, stereo";
    // length as for names).
    virtual wm_result GetCodecFormatDesc(wm_guid major, uint32_t codec, uint32_t format, IWMStreamConfig** out,
                                         char* description, uint32_t* length) = 0;
    // Enumeration settings of a codec: "_VBRENABLED" (boolean, as a 4-byte value) false and
    // "_PASSESUSED" (DWORD) 1 are accepted; anything else is refused (WM_E_INVALIDARG).
    virtual wm_result SetCodecEnumerationSetting(wm_guid major, uint32_t codec, const char* name,
                                                 WMT_ATTR_DATATYPE type, const uint8_t* value, uint32_t size) = 0;
};

class IWMProfileManager : public IWMUnknown {
public:
    virtual wm_result CreateEmptyProfile(uint32_t version, IWMProfile** out) = 0;
    // The manager's codec information (stands in for asking it for the codec interface).
    virtual wm_result GetCodecInfo(IWMCodecInfo** out) = 0;
};

// A media type of a writer input.
class IWMInputMediaProps : public IWMUnknown {
public:
    virtual wm_result GetMediaType(WM_MEDIA_TYPE* type, uint32_t* size) = 0;
    virtual wm_result SetMediaType(const WM_MEDIA_TYPE* type) = 0;
};

// A pooled sample buffer. Its bytes are zero when first handed out.
class INSSBuffer : public IWMUnknown {
public:
    virtual wm_result GetBuffer(uint8_t** data) = 0;
    virtual wm_result GetMaxLength(uint32_t* length) = 0;
    virtual wm_result GetLength(uint32_t* length) = 0;
    virtual wm_result SetLength(uint32_t length) = 0;
};

class IWMWriterSink : public IWMUnknown {
public:
    // The first failure the sink met while writing (0 when none).
    virtual wm_result LastError() = 0;
};

// Writes the stream as an ASF file. Open creates the file at once (errors: the result table of
// WMResultFromErrno); the header is written when writing begins, or, for a sink added while
// writing, at the next clean point.
class IWMWriterFileSink : public IWMWriterSink {
public:
    virtual wm_result Open(const char* utf8_path) = 0;
    // Finishes the file when it was written to (trailer, index), then closes it.
    virtual wm_result Close() = 0;
    // On by default.
    virtual wm_result SetAutoIndexing(bool on) = 0;
};

class IWMWriter : public IWMUnknown {
public:
    // Copies the profile; one input per mutual exclusion of the bit-rate type (its streams) and one
    // per stream outside them, in order of first stream number.
    virtual wm_result SetProfile(IWMProfile* profile) = 0;
    virtual wm_result GetInputCount(uint32_t* count) = 0;
    // The input's media type: at first the uncompressed counterpart of its stream (RGB32 bottom-up
    // for video, 16-bit PCM for audio).
    virtual wm_result GetInputProps(uint32_t input, IWMInputMediaProps** out) = 0;
    virtual wm_result SetInputProps(uint32_t input, IWMInputMediaProps* props) = 0;
    // Header attributes of stream 0 (the file): "Title", "Author", "Copyright", "Description";
    // string values are UTF-16 with their byte length.
    virtual wm_result AddAttribute(uint16_t stream, const char* name, WMT_ATTR_DATATYPE type, const uint8_t* value,
                                   uint32_t length) = 0;
    // Opens the encoders and converters, starts the encoding threads and allocates the buffer
    // pools. A second call while writing, or one after EndWriting, is refused.
    virtual wm_result BeginWriting() = 0;
    // Drains the queues, flushes the encoders, finishes every sink. A sink that failed makes it fail.
    virtual wm_result EndWriting() = 0;
    // A zero-filled buffer of at least size bytes from the pools: WM_S_FALSE and null when every
    // buffer that fits is in use (the sample is to be dropped); WM_E_INVALIDARG when none fits.
    virtual wm_result AllocateSample(uint32_t size, INSSBuffer** out) = 0;
    // Queues the buffer (one reference taken) for the input's encoders; time in 100-ns units.
    // WM_S_FALSE when the input's queue holds a second already (dropped and counted). A failure a
    // sink met is answered by the next write, unless streaming sinks take the stream: then the
    // failed sink alone stops (its LastError tells), and the writer goes on for them.
    virtual wm_result WriteSample(uint32_t input, int64_t time, uint32_t flags, INSSBuffer* sample) = 0;
    // advanced
    virtual wm_result AddSink(IWMWriterSink* sink) = 0;
    virtual wm_result RemoveSink(IWMWriterSink* sink) = 0;
    virtual wm_result SetLiveSource(bool live) = 0;
    virtual wm_result GetStatistics(uint16_t stream_number, WM_WRITER_STATISTICS* out) = 0;
};

// ---- streaming: callbacks, the pull server and the push sink

// Objects given to the runtime by its user; answer QueryInterface with the ids above.
class IWMCallbackUnknown : public IWMUnknown {
public:
    virtual wm_result QueryInterface(wm_guid iid, void** out) = 0;
};

// Called on the runtime's network threads.
class IWMStatusCallback : public IWMCallbackUnknown {
public:
    virtual wm_result OnStatus(int32_t status, wm_result result, int32_t type, const uint8_t* value, void* context) = 0;
};

// Asked by a push sink when the server wants a user name and password (UTF-16, zero-terminated,
// capacities in characters). Clearing WM_CREDENTIAL_ENCRYPT in flags says the texts are plain.
class IWMCredentialCallback : public IWMCallbackUnknown {
public:
    virtual wm_result AcquireCredentials(const char16_t* realm, const char16_t* site, char16_t* user,
                                         uint32_t user_capacity, char16_t* password, uint32_t password_capacity,
                                         wm_result result, uint32_t* flags) = 0;
};

// The pull server: clients on this machine's port get the live stream over HTTP (plain, or in
// MMS-over-HTTP chunks). One server thread per sink.
class IWMWriterNetworkSink : public IWMWriterSink {
public:
    // 5..50; the runtime's own limit (50) until set.
    virtual wm_result SetMaximumClients(uint32_t count) = 0;
    virtual wm_result GetMaximumClients(uint32_t* count) = 0;
    // 1..50 (default 4), the slots an address keeps while the server is full: beyond them, the
    // newest viewer of the address holding most gives its slot to a viewer from an address that
    // holds at least two fewer.
    virtual wm_result SetMaximumClientsPerAddress(uint32_t count) = 0;
    virtual wm_result GetMaximumClientsPerAddress(uint32_t* count) = 0;
    // The address to bind: used when it is one of this machine's, else every interface is bound.
    // Call before Open.
    virtual wm_result SetNetworkAddress(const char* host) = 0;
    // Listens on *port (0: a free port, written back). WM_E_PORT_IN_USE when the port is taken.
    virtual wm_result Open(uint32_t* port) = 0;
    // Clients connected now; clients dropped for falling behind, since Open.
    virtual wm_result GetClientCount(uint32_t* count) = 0;
    virtual wm_result GetDroppedClientCount(uint64_t* count) = 0;
    // Disconnect drops every client; Close also stops listening. Neither waits for the thread.
    virtual wm_result Disconnect() = 0;
    virtual wm_result Close() = 0;
};

// Pushes the live stream to a server ("http://host[:port]/point"), on a thread of its own.
class IWMWriterPushSink : public IWMWriterSink {
public:
    // The callback gets statuses; when it answers IID_IWMCredentialCallback it is asked for
    // credentials. One callback; a second Advise replaces the first.
    virtual wm_result Advise(IWMStatusCallback* callback, void* context) = 0;
    virtual wm_result Unadvise(IWMStatusCallback* callback, void* context) = 0;
    // Connects and waits (bounded) until the server accepts the stream or refuses it.
    virtual wm_result Connect(const char* url, const char* template_url, bool auto_destroy) = 0;
    // EndSession ends the stream cleanly; Disconnect drops the connection. Neither waits.
    virtual wm_result EndSession() = 0;
    virtual wm_result Disconnect() = 0;
};

// ---- the synchronous reader

// Reads an ASF file: outputs (one per stream) deliver uncompressed samples in the output's
// format. Only regular files; FFmpeg sees our own I/O callbacks only.
class IWMSyncReader : public IWMUnknown {
public:
    virtual wm_result Open(const char* utf8_path) = 0;
    virtual wm_result Close() = 0;
    // The file's streams as a profile (the caller's reference).
    virtual wm_result GetProfile(IWMProfile** out) = 0;
    // Of stream 0: "Duration" (QWORD, 100 ns), "Title", "Author", "Copyright", "Description"
    // (zero-terminated UTF-16; a null value gives the length in bytes). WM_E_INVALIDARG when absent.
    virtual wm_result GetAttributeByName(uint16_t stream, const char* name, WMT_ATTR_DATATYPE* type, uint8_t* value,
                                         uint32_t* length) = 0;
    virtual wm_result GetOutputCount(uint32_t* count) = 0;
    virtual wm_result GetOutputNumberForStream(uint16_t stream, uint32_t* output) = 0;
    virtual wm_result GetStreamNumberForOutput(uint32_t output, uint16_t* stream) = 0;
    // An output's current format, and the list it may take (video: RGB32 bottom-up, RGB32 top
    // first, UYVY; audio: 16-bit PCM at 44.1, 48, 32 and 22.05 kHz in the file's channels).
    virtual wm_result GetOutputProps(uint32_t output, IWMInputMediaProps** out) = 0;
    virtual wm_result SetOutputProps(uint32_t output, IWMInputMediaProps* props) = 0;
    virtual wm_result GetOutputFormatCount(uint32_t output, uint32_t* count) = 0;
    virtual wm_result GetOutputFormat(uint32_t output, uint32_t format, IWMInputMediaProps** out) = 0;
    // Seeks: the next samples of every stream start at start (100 ns), decoded up to it.
    virtual wm_result SetRange(int64_t start, int64_t duration) = 0;
    // The next sample of the stream (its time and duration in 100 ns); WM_E_NO_MORE_SAMPLES at
    // the end.
    virtual wm_result GetNextSample(uint16_t stream, INSSBuffer** sample, int64_t* time, int64_t* duration,
                                    uint32_t* flags, uint32_t* output, uint16_t* stream_out) = 0;
};

extern "C" {
WMRT_API wm_result WMCreateProfileManager(IWMProfileManager** out);
WMRT_API wm_result WMCreateWriter(void* reserved, IWMWriter** out);
WMRT_API wm_result WMCreateWriterFileSink(IWMWriterFileSink** out);
typedef wm_result (*WMCreateProfileManagerProc)(IWMProfileManager**);
typedef wm_result (*WMCreateWriterProc)(void*, IWMWriter**);
typedef wm_result (*WMCreateWriterFileSinkProc)(IWMWriterFileSink**);
WMRT_API wm_result WMCreateWriterNetworkSink(IWMWriterNetworkSink** out);
WMRT_API wm_result WMCreateWriterPushSink(IWMWriterPushSink** out);
WMRT_API wm_result WMCreateSyncReader(void* reserved, uint32_t rights, IWMSyncReader** out);
typedef wm_result (*WMCreateWriterNetworkSinkProc)(IWMWriterNetworkSink**);
typedef wm_result (*WMCreateWriterPushSinkProc)(IWMWriterPushSink**);
typedef wm_result (*WMCreateSyncReaderProc)(void*, uint32_t, IWMSyncReader**);
}
