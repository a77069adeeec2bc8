// Output settings: one record per recording or broadcast, the children (tagged "output") of a
// destination record, read and written through foOutputAccessor and foOutputAnnotations.
//
// An accessor holds one record pointer and nothing else; it never owns or copies the record. Every
// getter has two defaults: one for a record that lacks the key and one for an accessor without a
// record. Setters do nothing without a record. No locks: the caller serialises (the record's table
// lock, or the writing movie's lock).
//
// Passwords ('mpas') live in memory in the clear for the writer's credential answers only. Before
// output records go to a file, ProtectPasswords seals them with the user's key; after reading,
// RestorePasswords opens them again (and keeps a legacy clear-text value). Passwords are never traced.
#pragma once
#include <cstdint>

class yRecord;
class yString;
struct yXMLTextKeys;

// 'mOyp'
enum fo_output : int32_t {
    fo_output_archive = 1,
    fo_output_streaming = 2,
};

// 'mtra'
enum fo_transport : int32_t {
    fo_transport_rtsp_announce = 1,
    fo_transport_rtsp_announce_2 = 2,
    fo_transport_sdp_unicast = 3,
    fo_transport_sdp_multicast = 4,
    fo_transport_windows_media = 5,
};

// foMovie::UpdateOutput
enum fo_output_update : int32_t {
    fo_output_update_add = 1,
    fo_output_update_remove = 2,
    fo_output_update_enable = 3,
};

class foOutputAccessor {
public:
    // Keys of an output record.
    static constexpr uint32_t kOutputType = 'mOyp';
    static constexpr uint32_t kEnabled = 'mOen';
    static constexpr uint32_t kPresetName = 'mPRS';
    static constexpr uint32_t kURL = 'mURL';
    static constexpr uint32_t kTransport = 'mtra';
    static constexpr uint32_t kStreamingAction = 'mSSa';
    static constexpr uint32_t kAutoInFileName = 'mAiF';
    static constexpr uint32_t kUsername = 'musr';
    static constexpr uint32_t kPassword = 'mpas';
    static constexpr uint32_t kLocation = 'mloc';
    static constexpr uint32_t kNetTimeout = 'mtmO';
    static constexpr uint32_t kVideoDataPort = 'mVdP';
    static constexpr uint32_t kAudioDataPort = 'mAdP';
    static constexpr uint32_t kMulticastVideoAddress = 'mVMA';
    static constexpr uint32_t kMulticastAudioAddress = 'mAMA';
    static constexpr uint32_t kMulticastTTL = 'mAMT';
    static constexpr uint32_t kWMPullPort = 'mWMp';
    static constexpr uint32_t kWMPullConnections = 'mWpC';
    static constexpr uint32_t kWMPushAutoRemove = 'mWaR';
    static constexpr uint32_t kIndexASF = 'mWIf';
    // The sealed form of 'mpas' in files ("output_password_sealed").
    static constexpr uint32_t kSealedPassword = 'mpaS';

    foOutputAccessor() = default;
    explicit foOutputAccessor(yRecord* record) : record_(record) {}
    foOutputAccessor(const foOutputAccessor& other) = default;
    // Copies the contents (variables and children) of source into this accessor's record; nothing
    // without a record or when both are the same record.
    foOutputAccessor& operator=(const yRecord& source);
    foOutputAccessor& operator=(const foOutputAccessor& other);

    yRecord* Record() const { return record_; }
    // Points the accessor at another record (or none).
    void SetRecord(yRecord* record) { record_ = record; }

    int32_t OutputType() const;
    void SetOutputType(int32_t type);
    bool OutputEnabled() const;
    // Also tags the record "output".
    void SetOutputEnabled(bool enabled);
    const char* PresetName() const;
    void SetPresetName(const char* name);
    const char* URL() const;
    void SetURL(const char* url);
    int32_t StreamingTransport() const;
    void SetStreamingTransport(int32_t transport);
    int32_t StreamingAction() const;
    void SetStreamingAction(int32_t action);
    bool AutoIncrementFileName() const;
    void SetAutoIncrementFileName(bool on);
    const char* Username() const;
    void SetUsername(const char* name);
    const char* Password() const;
    void SetPassword(const char* password);
    const char* LocationOnServer() const;
    void SetLocationOnServer(const char* location);
    int32_t MilliTimeout() const;
    void SetMilliTimeout(int32_t ms);
    int32_t VideoDataPort() const;
    void SetVideoDataPort(int32_t port);
    int32_t AudioDataPort() const;
    void SetAudioDataPort(int32_t port);
    const char* MulticastVideoAddress() const;
    void SetMulticastVideoAddress(const char* address);
    const char* MulticastAudioAddress() const;
    void SetMulticastAudioAddress(const char* address);
    int32_t MulticastTTL() const;
    void SetMulticastTTL(int32_t ttl);
    int32_t GetAsfoutPullPort() const;
    void SetAsfoutPullPort(int32_t port);
    int32_t GetMaxWMPullConnections() const;
    void SetMaxWMPullConnections(int32_t count);
    bool GetAutoRemovePushConnection() const;
    void SetAutoRemovePushConnection(bool on);
    bool IndexASFFile() const;
    void SetIndexASFFile(bool on);

    // The URL's host (split as it stands, else with "ftp://" in front); false without a record or
    // URL or when neither split works.
    bool GetHostname(yString& out) const;
    // The URL's port, split as GetHostname does; 554 without a URL, when both splits fail, when
    // there is no port or when it is 21 (what the "ftp://" retry gives for a URL without one).
    long GetRTSPPort() const;
    // Output type 2 with transport 1 or 2.
    bool IsRTSPAnnounceTransport() const;

    // Points accessor at the first child of destination whose 'mOyp' is kind; without one and with
    // create, appends a new child with 'mOyp' = kind (no tag). 0, or -1 when none was found or made.
    static long FindOutputForType(yRecord& destination, foOutputAccessor& accessor, int32_t kind, bool create);

    static long GetDefaultRTSPPort() { return 554; }
    static long GetDefaultMaxWMPullConnections() { return 5; }
    static long DefaultAudioDataPort() { return 5432; }
    static long DefaultVideoDataPort() { return 5434; }
    static long DefaultMulticastTTL() { return 15; }

    // Registers the names of the output and annotation keys ("output_type", ...). 0, or -1 when a
    // name or id is already paired otherwise (the rest are still registered).
    static long RegisterVariableNames();
    // The keys of output records (annotations included) whose values are text whatever their
    // shape: pass them to the XML read of output records so that a user name "12345" or a preset
    // "007" reads back as written.
    static const yXMLTextKeys& TextKeys();

    // Before writing output records to a file (call on the copy to be written): every record of the
    // subtree that holds 'mpas' gets it sealed into 'mpaS' (XChaCha20-Poly1305 with the user's key,
    // a fresh nonce, Base64) and loses 'mpas'. 0; -1 when the key cannot be had or a seal fails
    // (the record's 'mpas' is then removed all the same: a failure never writes the clear text).
    static long ProtectPasswords(yRecord& root);
    // After reading output records from a file: every 'mpaS' of the subtree is opened into 'mpas'
    // and removed; a clear 'mpas' (older files) stays as it is. 0; -1 when a sealed value cannot be
    // opened (that record keeps its sealed value and has no password; the others are restored).
    static long RestorePasswords(yRecord& root);
    // RestorePasswords a record at a time, for a caller's own walk over the tree (the key is read
    // once, at the first sealed value). Finish returns what RestorePasswords would.
    class PasswordRestorer {
    public:
        PasswordRestorer();
        ~PasswordRestorer();
        PasswordRestorer(const PasswordRestorer&) = delete;
        PasswordRestorer& operator=(const PasswordRestorer&) = delete;
        void Restore(yRecord& record);
        long Finish();

    private:
        struct Key;
        Key* key_ = nullptr;
        bool tried_ = false;
        long result_ = 0;
    };
    // The key file: the user data folder ($XDG_DATA_HOME, else ~/.local/share, + "/Ostrel Software")
    // + "/output_key", a private (0600) file of 32 random bytes made on first use.
    static void GetKeyPath(yString& out);

    void Print() const;

private:
    yRecord* record_ = nullptr;
};

class foOutputAnnotations {
public:
    static constexpr uint32_t kTitle = 'mMTi';
    static constexpr uint32_t kAuthor = 'mMAu';
    static constexpr uint32_t kInfo = 'mMIn';
    static constexpr uint32_t kCopyright = 'mMCo';

    foOutputAnnotations() = default;
    explicit foOutputAnnotations(yRecord* record) : record_(record) {}

    yRecord* Record() const { return record_; }

    // Null when unset or without a record; setters do nothing without a record.
    const char* Title() const;
    void SetTitle(const char* text);
    const char* Author() const;
    void SetAuthor(const char* text);
    const char* Info() const;
    void SetInfo(const char* text);
    const char* Copyright() const;
    void SetCopyright(const char* text);

    // Registers "output_title", "output_author", "output_info", "output_copyright".
    static long RegisterVariableNames();
    void Print() const;

private:
    yRecord* record_ = nullptr;
};
