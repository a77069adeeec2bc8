// Lock: the endpoint mutex is a leaf.
#include "kaUpdateCheck.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kaPrefsRecord.h"
#include "kaSilentRPC.h"
#include "uPatois.h"
#include "uResources.h"
#include "yBase64.h"
#include "yRecord.h"
#include "yString.h"
#include "yTime.h"
#include "yTrace.h"
#include "yXML.h"
#include "yXMLRPC.h"
#include "kaRecordCodes.h"

namespace {

// Guards the three URLs below. LoadWebServiceFile replaces them together, and the accessors return
// copies made under the lock, so no caller holds a reference into a string that a reload is
// changing.
std::mutex g_endpoint_lock;
std::string g_versions_url;
std::string g_log_url;
std::string g_site_url;

constexpr const char* kEnvWebService = "CORVANE_WEB_SERVICE";

// An unset variable and one set to nothing both come back as an empty string, which the callers
// take as "no override".
std::string env_endpoint() {
    const char* v = getenv(kEnvWebService);
    return v ? std::string(v) : std::string();
}

// The "url" of the root's first child tagged tag.
std::string child_url(const yRecord& root, const char* tag) {
    // A matching child without a "url" ends the search with an empty string; later children of the
    // same tag are not tried.
    for (unsigned long i = 0; i < root.ChildCount(); ++i) {
        const yRecord* c = root.Child(i);
        const char* t = c ? c->XMLTag() : nullptr;
        if (t && strcmp(t, tag) == 0)
            return c->AsCString("url", "");
    }
    return std::string();
}

}  // namespace

// The holder owns the call in flight, so destroying the holder also deletes a call that has not
// been answered yet.
kaRequestHolder::~kaRequestHolder() { delete call; }

// ---- endpoints ----

long kaUpdateCheck::LoadWebServiceFile(const char* path) {
    // Parsing fills these locals without the lock; the lock is taken just for the three
    // assignments at the end. A null path, a missing file or an empty one leaves them empty and
    // still returns 0, and a parse failure returns -1. In each of these cases the URLs of an
    // earlier load are cleared, not kept.
    std::string versions, log, site;
    struct stat st;
    long result = 0;
    if (path && stat(path, &st) == 0 && st.st_size > 0) {
        yRecord root;
        if (yXML::ParseFile(yXML::kAttributes, &root, path) != 0) {
            yTrace::Default()->TraceNote("kaUpdateCheck - web service file unreadable: %s\n", path);
            result = -1;
        } else {
            versions = child_url(root, "versions");
            log = child_url(root, "log");
            site = child_url(root, "site");
        }
    }
    std::lock_guard<std::mutex> hold(g_endpoint_lock);
    g_versions_url = versions;
    g_log_url = log;
    g_site_url = site;
    return result;
}

long kaUpdateCheck::LoadWebService(uResources& resources) {
    yString path;
    // A resource that can't be found is handled as a null path: the stored URLs are cleared and
    // the result is 0.
    if (resources.GetResourcePath("web_service.xml", &path, false) != 0)
        return LoadWebServiceFile(nullptr);
    return LoadWebServiceFile(path.CString());
}

// The environment value wins over the loaded file. The same variable also overrides LogURL, so
// setting it sends both kinds of request to one address, while SiteURL takes the file's value
// alone.
std::string kaUpdateCheck::VersionsURL() {
    std::string env = env_endpoint();
    if (!env.empty())
        return env;
    std::lock_guard<std::mutex> hold(g_endpoint_lock);
    return g_versions_url;
}

std::string kaUpdateCheck::SiteURL() {
    std::lock_guard<std::mutex> hold(g_endpoint_lock);
    return g_site_url;
}

std::string kaUpdateCheck::LogURL() {
    std::string env = env_endpoint();
    if (!env.empty())
        return env;
    std::lock_guard<std::mutex> hold(g_endpoint_lock);
    return g_log_url;
}

// ---- requests ----

namespace {

void start(kaRequestHolder& holder, const char* url, long observer_id, const yRecord& notification,
           const yRecord& request) {
    holder.call = new kaSilentRPC;
    kaSilentRPC::Start(holder.call, url, observer_id, notification, request);
}

}  // namespace

void kaUpdateCheck::GetVersions(kaRequestHolder& holder, const char* app_name, const char* version, long observer_id,
                                const yRecord& notification) {
    // A non-null call means a request is still unanswered, so a second one is dropped without
    // notice. record_answer sets the pointer back to null, after which the holder can be used
    // again.
    if (holder.call)
        return;
    yRecord request;
    yXMLRPC rpc(request);
    rpc.SetMethod("GetVersions");
    rpc.AppendStringParam(app_name ? app_name : "");
    rpc.AppendStringParam(version ? version : "");
    // The temporary string behind c_str() lives until start returns, so the pointer must not be
    // kept beyond that.
    start(holder, VersionsURL().c_str(), observer_id, notification, request);
}

void kaUpdateCheck::SendLog(kaRequestHolder& holder, const char* app_name, const char* version, long observer_id,
                            const yRecord& notification) {
    if (holder.call)
        return;
    std::string base64;
    std::string log;
    // One byte more than the cap is asked for, so that a longer log comes back over the cap.
    // LogForUpload, working with that same cap, can then tell that the text was cut and drop the
    // partial first line. A log that is empty or can't be read is still reported, with an empty
    // third parameter.
    if (ReadLogTail(log, kMaxLogBytes + 1) == 0 && !log.empty()) {
        std::string tail = LogForUpload(log.data(), log.size());
        base64.resize(size_t(Base64encode_len(int(tail.size()))));
        int written = Base64encode(base64.data(), tail.data(), int(tail.size()));
        // The written count includes the closing NUL, which is taken off here: 3 bytes of log
        // encode to 4 characters plus the NUL, so written is 5 and the string keeps 4.
        base64.resize(written > 0 ? size_t(written - 1) : 0);
    }
    yRecord request;
    yXMLRPC rpc(request);
    rpc.SetMethod("SendLog");
    rpc.AppendStringParam(app_name ? app_name : "");
    rpc.AppendStringParam(version ? version : "");
    rpc.AppendStringParam(base64.c_str());
    start(holder, LogURL().c_str(), observer_id, notification, request);
}

// ---- answers ----

namespace {

void record_answer(kaRequestHolder& holder, const yRecord& reply) {
    yString message;
    long code = 0;
    // yXMLRPC is built on a record it may change, so it gets a copy and the const reply stays as
    // it was.
    yRecord copy(reply);
    // A reply without a fault stores 0, which also wipes the fault of an earlier request made with
    // the same holder.
    holder.fault = yXMLRPC(copy).FaultInfo(message, code) ? code : 0;
    holder.completed = true;
    delete holder.call;
    holder.call = nullptr;
}

}  // namespace

void kaUpdateCheck::OnVersionsReply(kaRequestHolder& holder, const yRecord& reply, const char* app_name,
                                    const UpdatePageChange& save) {
    record_answer(holder, reply);
    yString version;
    // A reply that doesn't name this app, a fault for example, leaves the preferences alone: the
    // time of the last check moves forward just when a version was found.
    if (FindVersion(reply, app_name, version) != 0)
        return;
    if (!save)
        return;
    std::string seen = version.CString();
    int64_t now = yTime::SecondsSince1970();
    // The change captures seen and now by reference, so save has to run it before returning and
    // must not store it for later.
    long r = save([&](yRecord& page) {
        page.SetCString(kaPrefUpdateSeenVersion, seen.c_str());
        page.SetInt64(kaPrefUpdateLastSeconds, now);
    });
    if (r != 0)
        yTrace::Default()->TraceNote("kaUpdateCheck - preferences not saved (%ld)\n", r);
}

void kaUpdateCheck::OnLogUploadReply(kaRequestHolder& holder, const yRecord& reply) { record_answer(holder, reply); }

kaUpdateCheck::UpdatePageChange kaUpdateCheck::ChangeInPrefsFile(const char* file) {
    // The name is copied into the returned function, which may be called long after the caller's
    // file pointer is gone.
    std::string name = file ? file : kaPrefsFileName;
    return [name](const std::function<void(yRecord&)>& change) -> long {
        return uPrefs::Update(kDomainUser, name.c_str(), [&](yRecord& prefs) {
            kaPrefsRecord binder(&prefs);
            // Without an update page the change is skipped, and the caller sees just the result of
            // uPrefs::Update.
            if (yRecord* page = binder.GetUpdatePage())
                change(*page);
        });
    };
}

// The reply is read as a flat list of strings in which a version follows its app name. With "A",
// "1.0", "B", "2.1" and app_name "B", the match is at index 2 and out becomes "2.1". The result is
// -1, with out empty, when the name is null, absent or the last string.
long kaUpdateCheck::FindVersion(const yRecord& reply, const char* app_name, yString& out) {
    out = "";
    if (!app_name)
        return -1;
    yRecord copy(reply);
    yXMLRPC rpc(copy);
    yString param;
    for (long i = 0; rpc.GetStringParam(i, param) == 0; ++i) {
        if (strcmp(param.CString(), app_name) != 0)
            continue;
        yString version;
        if (rpc.GetStringParam(i + 1, version) != 0)
            return -1;
        out = version;
        return 0;
    }
    return -1;
}

// ---- versions ----

bool kaUpdateCheck::ParseVersion(const char* text, long* major, long* minor, long* patch) {
    // Pieces that are missing or don't start with a number stay 0, yet a non-numeric piece still
    // uses up its place: "7.x.3" gives 7, 0, 3, while "7..3" gives 7, 3, 0. The result tells
    // whether the first piece was a number, and a null output pointer is skipped.
    long values[3] = {0, 0, 0};
    bool first_read = false;
    // The zeroed array and the limit of 31 characters keep the copy terminated, whatever the
    // length of text; anything beyond that is ignored. The copy is also needed because the loop
    // writes into it.
    char copy[32] = {};
    if (text)
        strncpy(copy, text, sizeof copy - 1);
    // Pieces between '.' and ','; empty pieces are skipped, as a tokenizer would.
    int piece = 0;
    for (char* p = copy; *p && piece < 3;) {
        if (*p == '.' || *p == ',') {
            ++p;
            continue;
        }
        char* end = p;
        while (*end && *end != '.' && *end != ',')
            ++end;
        // The separator is overwritten for the conversion and put back afterwards, because the
        // next turn starts at end: a NUL left there would stop the loop after the first piece.
        char saved = *end;
        *end = 0;
        char* stop = nullptr;
        errno = 0;
        long v = strtol(p, &stop, 10);
        if (stop != p) {
            values[piece] = v;
            if (piece == 0)
                first_read = true;
        }
        *end = saved;
        ++piece;
        p = end;
    }
    if (major)
        *major = values[0];
    if (minor)
        *minor = values[1];
    if (patch)
        *patch = values[2];
    return first_read;
}

// Compares numbers, not text, and the first difference decides: "2.10" is above "2.9", and "1.2"
// equals "1.2.0". Null or unreadable text counts as 0.0.0.
long kaUpdateCheck::CompareVersions(const char* a, const char* b) {
    long va[3], vb[3];
    ParseVersion(a, &va[0], &va[1], &va[2]);
    ParseVersion(b, &vb[0], &vb[1], &vb[2]);
    for (int i = 0; i < 3; ++i) {
        if (va[i] != vb[i])
            return va[i] > vb[i] ? 1 : -1;
    }
    return 0;
}

// Automatic checking counts as on when the page has no such setting. A null page or a page without
// a seen version gives false.
bool kaUpdateCheck::IsNewerVersionSeen(const yRecord* update_page, const char* current) {
    if (!update_page || !update_page->AsBool(kaPrefUpdateAutomatic, true))
        return false;
    const char* seen = update_page->AsCString(kaPrefUpdateSeenVersion, nullptr);
    return seen && CompareVersions(seen, current) == 1;
}

// The result points either to the localized "never" text or into out, so the caller must keep out
// alive and unchanged while using it. In the "never" case out is not written.
const char* kaUpdateCheck::LastCheckText(const yRecord* update_page, yString& out) {
    int64_t when = update_page ? update_page->AsInt64(kaPrefUpdateLastSeconds, 0) : 0;
    if (when == 0)
        return localize("pref_update_last_check_never");
    yString time;
    if (yTime::IsToday(when) || yTime::IsYesterday(when)) {
        const char* word = localize(yTime::IsToday(when) ? "date_today_at" : "date_yesterday_at");
        yTime::AsTimeString(time, when, 'shrt');
        std::string text = word;
        // Adds the space between word and time just when the translation doesn't end in one, so
        // "Today at" and "14:05" give "Today at 14:05".
        if (!text.empty() && text.back() != ' ')
            text += ' ';
        text += time.CString();
        out = text.c_str();
        return out.CString();
    }
    yTime::AsDateString(out, when, 'shrt');
    return out.CString();
}

// ---- the log as sent ----

long kaUpdateCheck::ReadLogTail(std::string& out, size_t max_bytes) {
    out.clear();
    yString path;
    yTrace::GetLogPath(path);
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. The type
    // and size are then taken from the open descriptor, so they belong to the very file that is
    // read.
    int fd = open(path.CString(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    off_t size = st.st_size;
    // With 250 bytes in the file and max_bytes 100, reading starts at 150; a file within the limit
    // is read from 0.
    off_t from = size > off_t(max_bytes) ? size - off_t(max_bytes) : 0;
    out.resize(size_t(size - from));
    size_t got = 0;
    while (got < out.size()) {
        // pread may return less than asked, so each turn continues at the byte after the last one
        // read. An interrupted call is repeated; an error or an early end of file stops the loop,
        // and what was read so far is returned with result 0.
        ssize_t n = pread(fd, out.data() + got, out.size() - got, from + off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(fd);
    out.resize(got);
    return 0;
}

std::string kaUpdateCheck::LogForUpload(const char* log, size_t size, size_t max_bytes) {
    if (!log || size == 0)
        return std::string();
    size_t from = 0;
    if (size > max_bytes) {
        // Here from is at least 1, so log[from - 1] is inside the buffer. For "abc\ndef" with
        // max_bytes 5, from starts at 2 and moves to 4, which leaves "def". When no line break
        // follows the cut, the result is empty.
        from = size - max_bytes;
        // Start at a line: a cut line could show the tail of a secret without its key.
        while (from < size && log[from - 1] != '\n')
            ++from;
    }
    std::string text(log + from, size - from);
    BlankSecrets(text);
    return text;
}

namespace {

// The cast is needed because isalnum is undefined for negative values, which a plain char can hold
// for bytes above 127.
bool ident_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// Key names whose values are secrets, matched case-insensitively where a name starts.
const char* const kSecretKeys[] = {"mpas", "password", "passwd", "authorization", "authorisation",
                                   "proxy-authorization"};

// The length of a secret key name starting at text[at] (its whole identifier), else 0.
size_t secret_key_at(const std::string& text, size_t at) {
    // A name may start after '_' or '-' but not after a letter or digit: "db_password" matches at
    // the 'p', "mypassword" doesn't. The caller must pass at within the text, or the size
    // subtraction below would wrap.
    if (at > 0 && ident_char(text[at - 1]) && !(text[at - 1] == '_' || text[at - 1] == '-'))
        return 0;
    for (const char* key : kSecretKeys) {
        size_t n = strlen(key);
        if (text.size() - at < n || strncasecmp(text.data() + at, key, n) != 0)
            continue;
        // The rest of the identifier belongs to the key, so "password_old" counts as one name of
        // 12 characters and the separator is looked for after it.
        size_t end = at + n;
        while (end < text.size() && ident_char(text[end]))
            ++end;
        return end - at;
    }
    return 0;
}

// The length is fixed, so the blanked text doesn't show how long the value was.
constexpr const char kBlank[] = "********";

}  // namespace

// Copies text into out piece by piece, because a replacement can be longer or shorter than the
// value. For example, "user=bob&password=abc&x=1" becomes "user=bob&password=********&x=1".
void kaUpdateCheck::BlankSecrets(std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        size_t key = secret_key_at(text, i);
        if (key == 0) {
            out += text[i++];
            continue;
        }
        size_t p = i + key;
        // A quoted key: 'mpas' = ..., "password": ...
        if (p < n && (text[p] == '\'' || text[p] == '"'))
            ++p;
        while (p < n && (text[p] == ' ' || text[p] == '\t'))
            ++p;
        char sep = p < n ? text[p] : 0;
        // A key name with no separator after it is ordinary prose, such as "password changed", and
        // is copied as it is.
        if (sep != '=' && sep != ':' && sep != '>') {
            out.append(text, i, key);
            i += key;
            continue;
        }
        ++p;
        while (p < n && (text[p] == ' ' || text[p] == '\t'))
            ++p;
        // The key, the separator and the blanks around it are copied unchanged, so the log still
        // shows which setting was there.
        out.append(text, i, p - i);
        size_t end = p;
        if (p < n && (text[p] == '"' || text[p] == '\'')) {
            char quote = text[p];
            out += quote;
            end = p + 1;
            // Stops at the line end too, so an unclosed quote doesn't swallow the following lines.
            // The closing quote is not consumed here; the main loop copies it as an ordinary
            // character.
            while (end < n && text[end] != quote && text[end] != '\n')
                ++end;
            out += kBlank;
            i = end;
            continue;
        }
        if (sep == '>') {
            // <key>value</key>: up to the next tag, over line ends.
            while (end < n && text[end] != '<')
                ++end;
        } else if (sep == ':') {
            // A header or "key: value": the rest of the line.
            while (end < n && text[end] != '\n' && text[end] != '\r')
                ++end;
        } else {
            while (end < n && !isspace(static_cast<unsigned char>(text[end])) && text[end] != '&' &&
                   text[end] != ';' && text[end] != ',' && text[end] != '<' && text[end] != '"' &&
                   text[end] != '\'')
                ++end;
        }
        // An empty unquoted value gets no stars. In either case end is past the key, so the loop
        // moves forward.
        if (end > p)
            out += kBlank;
        i = end;
    }
    text.swap(out);
}
