/*
 * Reads and writes the settings of one output, such as its type, URL, ports and login, through a
 * pointer to a yRecord held elsewhere. FindOutputForType() binds an accessor to a child of a
 * destination record, and the getters and setters then work directly on that child. Without a
 * record, setters do nothing and getters give fixed fallbacks. Host and port are not stored but
 * taken from the URL on request. The keys are also registered with names, together with those of
 * the annotations.
 */
#include "foOutputAccessor.h"

#include "yXML.h"

#include "yRecord.h"
#include "yString.h"
#include "yStringID.h"
#include "yTrace.h"
#include "yURLString.h"

namespace {

constexpr long kFtpPort = 21;

long register_names(const uint32_t* ids, const char* const* names, size_t count, const char* who) {
    yStringID* registry = yStringID::Default();
    if (!registry) return -1;
    long result = 0;
    for (size_t i = 0; i < count; ++i) {
        // ids and names are matched by position. One clash does not stop the loop, so the
        // remaining keys are still registered and the result is -1.
        if (registry->Add(static_cast<int32_t>(ids[i]), names[i]) != 0) {
            yTraceNote("%s::RegisterVariableNames -- \"%s\" already paired otherwise\n", who, names[i]);
            result = -1;
        }
    }
    return result;
}

// Splits the URL as it stands, else with "ftp://" in front (a URL without a scheme).
bool split_url(const char* url, yString* host, long* port) {
    if (yURLString::Get(url, nullptr, host, nullptr, port, nullptr, nullptr) == 0) return true;
    yString retry("ftp://");
    retry += url;
    return yURLString::Get(retry.CString(), nullptr, host, nullptr, port, nullptr, nullptr) == 0;
}

}  // namespace

// Overwrites the contents of the bound record and does not bind to the source. Children are
// copied, but the source's id is not. Assigning a record to itself is skipped.
foOutputAccessor& foOutputAccessor::operator=(const yRecord& source) {
    if (record_ && record_ != &source) record_->Copy(source, true, false);
    return *this;
}

foOutputAccessor& foOutputAccessor::operator=(const foOutputAccessor& other) {
    // Assignment copies settings between two records, and both accessors stay bound to their own.
    // If either side has no record, nothing changes.
    if (other.record_) *this = *other.record_;
    return *this;
}

// The two fallbacks differ in use: "missing" is the answer when the bound record lacks the key,
// "none" when there is no record at all.
#define FO_INT_KEY(Getter, Setter, id, missing, none)                                             \
    int32_t foOutputAccessor::Getter() const { return record_ ? record_->AsInt32(id, missing) : none; } \
    void foOutputAccessor::Setter(int32_t value) {                                                \
        if (record_) record_->SetInt32(id, value);                                                \
    }
#define FO_BOOL_KEY(Getter, Setter, id, missing, none)                                            \
    bool foOutputAccessor::Getter() const { return record_ ? record_->AsBool(id, missing) : none; } \
    void foOutputAccessor::Setter(bool value) {                                                   \
        if (record_) record_->SetBool(id, value);                                                 \
    }
// Takes the class as an argument because foOutputAnnotations uses it too. Text has one fallback,
// null, for both a missing key and no record, so callers must test for it.
#define FO_TEXT_KEY(Class, Getter, Setter, id)                                                    \
    const char* Class::Getter() const { return record_ ? record_->AsCString(id, nullptr) : nullptr; } \
    void Class::Setter(const char* value) {                                                       \
        if (record_) record_->SetCString(id, value);                                              \
    }

// Some fallbacks depend on the case: OutputType() gives 0 for a record without the key but
// fo_output_archive without a record, and GetAutoRemovePushConnection() gives true and false.
// Others agree, such as video port 5434, audio port 5432 and a TTL of 15.
FO_INT_KEY(OutputType, SetOutputType, kOutputType, 0, fo_output_archive)
FO_TEXT_KEY(foOutputAccessor, PresetName, SetPresetName, kPresetName)
FO_TEXT_KEY(foOutputAccessor, URL, SetURL, kURL)
FO_INT_KEY(StreamingTransport, SetStreamingTransport, kTransport, 0, fo_transport_rtsp_announce_2)
FO_INT_KEY(StreamingAction, SetStreamingAction, kStreamingAction, 0, 0)
FO_BOOL_KEY(AutoIncrementFileName, SetAutoIncrementFileName, kAutoInFileName, false, false)
FO_TEXT_KEY(foOutputAccessor, Username, SetUsername, kUsername)
FO_TEXT_KEY(foOutputAccessor, Password, SetPassword, kPassword)
FO_TEXT_KEY(foOutputAccessor, LocationOnServer, SetLocationOnServer, kLocation)
FO_INT_KEY(MilliTimeout, SetMilliTimeout, kNetTimeout, 0, 0)
FO_INT_KEY(VideoDataPort, SetVideoDataPort, kVideoDataPort, 5434, 5434)
FO_INT_KEY(AudioDataPort, SetAudioDataPort, kAudioDataPort, 5432, 5432)
FO_TEXT_KEY(foOutputAccessor, MulticastVideoAddress, SetMulticastVideoAddress, kMulticastVideoAddress)
FO_TEXT_KEY(foOutputAccessor, MulticastAudioAddress, SetMulticastAudioAddress, kMulticastAudioAddress)
FO_INT_KEY(MulticastTTL, SetMulticastTTL, kMulticastTTL, 15, 15)
FO_INT_KEY(GetAsfoutPullPort, SetAsfoutPullPort, kWMPullPort, 0, 0)
FO_INT_KEY(GetMaxWMPullConnections, SetMaxWMPullConnections, kWMPullConnections, 0, 0)
FO_BOOL_KEY(GetAutoRemovePushConnection, SetAutoRemovePushConnection, kWMPushAutoRemove, true, false)
FO_BOOL_KEY(IndexASFFile, SetIndexASFFile, kIndexASF, true, true)

bool foOutputAccessor::OutputEnabled() const { return record_ ? record_->AsBool(kEnabled, false) : false; }

void foOutputAccessor::SetOutputEnabled(bool enabled) {
    if (!record_) return;
    // The XML tag is set here, even when disabling. FindOutputForType() does not set it on a child
    // it creates, so such a child gets its "output" tag through this call.
    record_->SetXMLTag("output");
    record_->SetBool(kEnabled, enabled);
}

bool foOutputAccessor::GetHostname(yString& out) const {
    const char* url = URL();
    if (!url) return false;
    // Split into a local string first, so out keeps its value when the URL is missing or cannot be
    // split.
    yString host;
    if (!split_url(url, &host, nullptr)) return false;
    out = host;
    return true;
}

long foOutputAccessor::GetRTSPPort() const {
    const char* url = URL();
    if (!url) return GetDefaultRTSPPort();
    long port = -1;
    if (!split_url(url, nullptr, &port)) return GetDefaultRTSPPort();
    if (port < 0 || port == kFtpPort) return GetDefaultRTSPPort();
    return port;
}

bool foOutputAccessor::IsRTSPAnnounceTransport() const {
    // With no record StreamingTransport() falls back to an announce transport, so the transport
    // alone cannot answer the question; the output type has to be tested as well.
    if (OutputType() != fo_output_streaming) return false;
    int32_t transport = StreamingTransport();
    return transport == fo_transport_rtsp_announce || transport == fo_transport_rtsp_announce_2;
}

long foOutputAccessor::FindOutputForType(yRecord& destination, foOutputAccessor& accessor, int32_t kind,
                                         bool create) {
    for (unsigned long i = 0; i < destination.ChildCount(); ++i) {
        yRecord* child = destination.Child(i);
        if (child && child->AsInt32(kOutputType, 0) == kind) {
            // The accessor borrows the child, which stays in the destination's tree, so the
            // destination must outlive its use. A child without a type key counts as kind 0.
            accessor.record_ = child;
            return 0;
        }
    }
    if (!create) return -1;
    auto* child = new yRecord();
    // The type is stored at once, so the next search for this kind finds this child and does not
    // add a second.
    child->SetInt32(kOutputType, kind);
    // A refused child still belongs to this method and is freed; the accessor keeps its former
    // binding.
    if (destination.AddChild(child) < 0) {
        delete child;
        return -1;
    }
    accessor.record_ = child;
    return 0;
}

const yXMLTextKeys& foOutputAccessor::TextKeys() {
    static const uint32_t kIDs[] = {kPresetName, kURL, kUsername, kPassword, kSealedPassword, kLocation,
                                    kMulticastVideoAddress, kMulticastAudioAddress,
                                    foOutputAnnotations::kTitle, foOutputAnnotations::kAuthor,
                                    foOutputAnnotations::kInfo, foOutputAnnotations::kCopyright};
    // Both objects are static, so the returned reference stays valid after the call. The list
    // covers clear and sealed passwords as well as the annotation texts.
    static const yXMLTextKeys kKeys{kIDs, sizeof kIDs / sizeof kIDs[0]};
    return kKeys;
}

long foOutputAccessor::RegisterVariableNames() {
    static const uint32_t kIDs[] = {kOutputType, kEnabled, kPresetName, kURL, kTransport, kStreamingAction,
                                    kAutoInFileName, kUsername, kPassword, kLocation, kNetTimeout,
                                    kVideoDataPort, kAudioDataPort, kMulticastVideoAddress,
                                    kMulticastAudioAddress, kMulticastTTL, kWMPullPort, kWMPullConnections,
                                    kWMPushAutoRemove, kIndexASF, kSealedPassword};
    static const char* const kNames[] = {"output_type", "output_enabled", "output_presetname", "output_url",
                                         "output_transport", "output_streamingaction", "output_autoinfilename",
                                         "output_username", "output_password", "output_location",
                                         "output_nettimeout", "output_videodataport", "output_audiodataport",
                                         "multicast_video_address", "multicast_audio_address", "multicast_ttl",
                                         "output_wm_pull_port", "output_wm_pull_connections",
                                         "output_wm_push_auto_remove", "output_index_asf",
                                         "output_password_sealed"};
    // This checks the lengths alone, not the order. A new key must go to the same position in both
    // arrays, or every name after it is paired with the wrong key.
    static_assert(sizeof kIDs / sizeof kIDs[0] == sizeof kNames / sizeof kNames[0]);
    long result = register_names(kIDs, kNames, sizeof kIDs / sizeof kIDs[0], "foOutputAccessor");
    // Called even after a clash above, so the annotation names are registered in any case; a
    // failure in either part gives -1.
    if (foOutputAnnotations::RegisterVariableNames() != 0) result = -1;
    return result;
}

void foOutputAccessor::Print() const {
    if (record_) record_->Print();
}

FO_TEXT_KEY(foOutputAnnotations, Title, SetTitle, kTitle)
FO_TEXT_KEY(foOutputAnnotations, Author, SetAuthor, kAuthor)
FO_TEXT_KEY(foOutputAnnotations, Info, SetInfo, kInfo)
FO_TEXT_KEY(foOutputAnnotations, Copyright, SetCopyright, kCopyright)

long foOutputAnnotations::RegisterVariableNames() {
    static const uint32_t kIDs[] = {kTitle, kAuthor, kInfo, kCopyright};
    static const char* const kNames[] = {"output_title", "output_author", "output_info", "output_copyright"};
    // The count is written by hand and must follow both arrays when an annotation is added.
    return register_names(kIDs, kNames, 4, "foOutputAnnotations");
}

void foOutputAnnotations::Print() const {
    if (record_) record_->Print();
}
