// Sealing of output passwords for files. The key is 32 random bytes in a private file of the user
// data folder; a sealed value is "v1:" + Base64(nonce | XChaCha20-Poly1305 ciphertext). Nothing
// here traces a password or a key.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foOutputAccessor.h"
#include "yBase64.h"
#include "yFileStream.h"
#include "yRecord.h"
#include "yString.h"
#include "yTrace.h"

namespace {

constexpr size_t kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr const char kPrefix[] = "v1:";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;
// Bound to every sealed value so that it is only ever opened as an output password.
constexpr const char kContext[] = "corvane output_password";
// Passwords longer than this are not sealed (nor opened).
constexpr size_t kMaxPassword = 4096;

std::string data_folder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return {};
        base = std::string(home) + "/.local/share";
    }
    return base + "/Ostrel Software";
}

// mkdir -p with private new folders.
bool make_folders(const std::string& path) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class Key {
public:
    ~Key() { sodium_memzero(bytes_, sizeof bytes_); }
    const unsigned char* Bytes() const { return bytes_; }

    // Reads the user's key, making it on first use. False (with a trace line) when it cannot.
    bool Load() {
        if (sodium_init() < 0) {
            yTraceNote("foOutputAccessor::Key -- sodium_init failed\n");
            return false;
        }
        std::string folder = data_folder();
        if (folder.empty() || !make_folders(folder)) {
            yTraceNote("foOutputAccessor::Key -- no user data folder\n");
            return false;
        }
        std::string path = folder + "/output_key";
        for (int attempt = 0; attempt < 2; ++attempt) {
            int fd = yFileStream::OpenRegular(path.c_str(), false, false);
            if (fd >= 0) return read_key(fd);
            if (errno != ENOENT) {
                yTraceNote("foOutputAccessor::Key -- cannot open the key file, errno %d\n", errno);
                return false;
            }
            if (make_key(folder, path)) return true;
        }
        return false;
    }

private:
    bool read_key(int fd) {
        struct stat st;
        bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() &&
                  (st.st_mode & 077) == 0 && st.st_size == static_cast<off_t>(kKeySize);
        if (ok) ok = read(fd, bytes_, kKeySize) == static_cast<ssize_t>(kKeySize);
        close(fd);
        if (!ok) yTraceNote("foOutputAccessor::Key -- the key file is not a private file of %zu bytes\n", kKeySize);
        return ok;
    }
    // Writes a new key to a private temporary file and links it to the key's name, so that the key
    // file is never seen half written and a key made meanwhile by another process wins.
    bool make_key(const std::string& folder, const std::string& path) {
        crypto_aead_xchacha20poly1305_ietf_keygen(bytes_);
        std::string temp = folder + "/.output_key.XXXXXX";
        int fd = mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) {
            yTraceNote("foOutputAccessor::Key -- cannot create the key file, errno %d\n", errno);
            return false;
        }
        bool ok = fchmod(fd, 0600) == 0 && write(fd, bytes_, kKeySize) == static_cast<ssize_t>(kKeySize) &&
                  fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
        bool linked = ok && link(temp.c_str(), path.c_str()) == 0;
        int link_errno = errno;
        unlink(temp.c_str());
        if (!linked) {
            sodium_memzero(bytes_, sizeof bytes_);
            // EEXIST: another process made it first; the caller reads that one.
            if (!ok || link_errno != EEXIST) yTraceNote("foOutputAccessor::Key -- cannot write the key file\n");
        }
        return linked;
    }

    unsigned char bytes_[kKeySize] = {};
};

bool seal(const Key& key, const char* password, yString& out) {
    size_t length = std::strlen(password);
    if (length > kMaxPassword) return false;
    std::vector<unsigned char> box(kNonceSize + length + kTagSize);
    randombytes_buf(box.data(), kNonceSize);
    unsigned long long sealed = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(box.data() + kNonceSize, &sealed,
                                               reinterpret_cast<const unsigned char*>(password), length,
                                               reinterpret_cast<const unsigned char*>(kContext), sizeof kContext - 1,
                                               nullptr, box.data(), key.Bytes());
    std::vector<char> text(kPrefixLength + Base64encode_len(static_cast<int>(kNonceSize + sealed)));
    std::memcpy(text.data(), kPrefix, kPrefixLength);
    Base64encode(text.data() + kPrefixLength, reinterpret_cast<const char*>(box.data()),
                 static_cast<int>(kNonceSize + sealed));
    out = text.data();
    return true;
}

// The password in out (zero-terminated), or false when the value is not one we sealed.
bool open_sealed(const Key& key, const char* text, std::vector<char>& out) {
    if (std::strncmp(text, kPrefix, kPrefixLength) != 0) return false;
    const char* encoded = text + kPrefixLength;
    size_t encoded_length = std::strlen(encoded);
    if (encoded_length > (kMaxPassword + kNonceSize + kTagSize) * 4 / 3 + 8) return false;
    std::vector<char> box(Base64decode_len(encoded));
    int size = Base64decode(box.data(), encoded);
    if (size < static_cast<int>(kNonceSize + kTagSize)) return false;
    out.assign(size - kNonceSize - kTagSize + 1, 0);
    unsigned long long opened = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(box.data());
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(out.data()), &opened, nullptr,
                                                   bytes + kNonceSize, size - kNonceSize,
                                                   reinterpret_cast<const unsigned char*>(kContext),
                                                   sizeof kContext - 1, bytes, key.Bytes()) != 0)
        return false;
    out[opened] = 0;
    return std::strlen(out.data()) == opened;  // no zero byte inside
}

// Every record of the tree, parents first (the record walker: no recursion, one step a record).
template <class Visit>
void for_each_record(yRecord& root, Visit visit) {
    root.Walk(
        [](yRecord& r, long, void* c) {
            (*static_cast<Visit*>(c))(r);
            return true;
        },
        &visit, yRecord::kMaxTreeDepth);
}

}  // namespace

void foOutputAccessor::GetKeyPath(yString& out) {
    std::string folder = data_folder();
    out = folder.empty() ? "" : (folder + "/output_key").c_str();
}

long foOutputAccessor::ProtectPasswords(yRecord& root) {
    Key key;
    bool have_key = false;
    bool tried = false;
    long result = 0;
    for_each_record(root, [&](yRecord& record) {
        const char* password = record.AsCString(kPassword, nullptr);
        if (!record.ExistsID(kPassword)) return;
        if (!tried) {
            have_key = key.Load();
            tried = true;
        }
        yString sealed;
        if (have_key && password && seal(key, password, sealed)) {
            record.SetCString(kSealedPassword, sealed.CString());
        } else {
            record.RemoveID(kSealedPassword);
            result = -1;
        }
        record.RemoveID(kPassword);
    });
    if (result != 0) yTraceNote("foOutputAccessor::ProtectPasswords -- a password could not be sealed; left out\n");
    return result;
}

struct foOutputAccessor::PasswordRestorer::Key {
    ::Key key;
    bool loaded = false;
};

foOutputAccessor::PasswordRestorer::PasswordRestorer() = default;

foOutputAccessor::PasswordRestorer::~PasswordRestorer() { delete key_; }

void foOutputAccessor::PasswordRestorer::Restore(yRecord& record) {
    // A clear password of an older file that the reader typed as a number stays readable.
    if (record.ExistsID(kPassword) && record.VariableTypeByID(kPassword) != yVarText)
        record.VariableConvert(kPassword, yVarText);
    if (!record.ExistsID(kSealedPassword)) return;
    const char* sealed = record.AsCString(kSealedPassword, nullptr);
    if (!tried_) {
        key_ = new Key;
        key_->loaded = key_->key.Load();
        tried_ = true;
    }
    std::vector<char> password;
    if (key_->loaded && sealed && open_sealed(key_->key, sealed, password)) {
        record.SetCString(kPassword, password.data());
        record.RemoveID(kSealedPassword);
    } else {
        // Kept as it is, so that saving again does not lose it.
        result_ = -1;
    }
    if (!password.empty()) sodium_memzero(password.data(), password.size());
}

long foOutputAccessor::PasswordRestorer::Finish() {
    if (result_ != 0) yTraceNote("foOutputAccessor::RestorePasswords -- a sealed password could not be opened\n");
    return result_;
}

long foOutputAccessor::RestorePasswords(yRecord& root) {
    PasswordRestorer restorer;
    for_each_record(root, [&](yRecord& record) { restorer.Restore(record); });
    return restorer.Finish();
}
