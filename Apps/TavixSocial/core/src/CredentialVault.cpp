// The credential vault: key file, entries file, sealing and the lock that makes
// every load-modify-save one step.
#include "TavixSocial/CredentialVault.h"

#include "FileHelpers.h"
#include "TavixCanvas/AtomicFile.h"
#include "TavixCanvas/Base64.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <climits>
#include <map>
#include <memory>
#include <mutex>

namespace TavixSocial {

namespace {

using core_internal::FileLock;
using core_internal::JoinPath;
using core_internal::ReadStatus;

constexpr char kKeyFile[] = "vault.key";
constexpr char kCredsFile[] = "creds.dat";
constexpr char kLockFile[] = "vault.lock";
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// Every payload we write starts with these bytes; a payload without them is the
// older scrambled form, read only. The two are never tried one after the other.
constexpr std::string_view kSealMark("TVS\x01", 4);

// Account id -> payload (the stored bytes, sealed or scrambled), in the byte
// order of the ids: std::string compares like memcmp.
using Entries = std::map<std::string, std::string>;

std::mutex& ProcessMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Wipes a secret held in a string when it goes out of scope.
struct Wiped {
    std::string value;
    ~Wiped() { OPENSSL_cleanse(value.data(), value.size()); }
};

TavixCanvas::AtomicFileOptions OwnerOnly()
{
    TavixCanvas::AtomicFileOptions options;
    options.newFileMode = 0600;
    options.keepExistingMode = false;
    options.writeSpecialInPlace = false;
    options.inPlaceWhenFolderReadOnly = false;
    options.sync = true;
    return options;
}

// Only a missing or empty key file makes a new key; one that cannot be read, or
// a new key that cannot be written, fails the operation.
bool LoadOrCreateKey(const std::string& directory, std::string& key, std::string& error)
{
    const std::string path = JoinPath(directory, kKeyFile);
    const ReadStatus status = core_internal::ReadWholeFile(path, key, error);
    if (status == ReadStatus::Failed)
        return false;
    if (status == ReadStatus::Ok && !key.empty())
        return true;
    key.assign(kKeyBytes, '\0');
    if (!core_internal::RandomBytes(reinterpret_cast<unsigned char*>(key.data()), key.size())) {
        error = "no random bytes for a new vault key";
        key.clear();
        return false;
    }
    std::string writeError;
    if (!TavixCanvas::WriteFileAtomically(path, key, OwnerOnly(), &writeError)) {
        error = "cannot store a new vault key: " + writeError;
        OPENSSL_cleanse(key.data(), key.size());
        key.clear();
        return false;
    }
    return true;
}

// The 32 cipher key bytes: a key of that length as is, any other through SHA-256.
bool CipherKey(const std::string& key, unsigned char (&out)[kKeyBytes])
{
    if (key.size() == kKeyBytes) {
        std::copy(key.begin(), key.end(), out);
        return true;
    }
    unsigned int length = 0;
    return EVP_Digest(key.data(), key.size(), out, &length, EVP_sha256(), nullptr) == 1 && length == kKeyBytes;
}

struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// Mark, nonce, ciphertext, tag. The mark and the account id are authenticated
// too, so a value moved to another account's line does not open.
bool Seal(const std::string& key, const std::string& accountId, const std::string& value, std::string& payload,
          std::string& error)
{
    error = "cannot seal the credentials";
    if (value.size() > static_cast<std::size_t>(INT_MAX) || accountId.size() > static_cast<std::size_t>(INT_MAX))
        return false;
    unsigned char cipherKey[kKeyBytes];
    CipherContext c;
    if (c.ctx == nullptr || !CipherKey(key, cipherKey))
        return false;
    payload.assign(kSealMark);
    payload.resize(kSealMark.size() + kNonceBytes + value.size() + kTagBytes);
    auto* nonce = reinterpret_cast<unsigned char*>(payload.data() + kSealMark.size());
    auto* body = nonce + kNonceBytes;
    int length = 0;
    const bool ok = core_internal::RandomBytes(nonce, kNonceBytes) &&
                    EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, cipherKey, nonce) == 1 &&
                    EVP_EncryptUpdate(c.ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(kSealMark.data()),
                                      static_cast<int>(kSealMark.size())) == 1 &&
                    (accountId.empty() ||
                     EVP_EncryptUpdate(c.ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(accountId.data()),
                                       static_cast<int>(accountId.size())) == 1) &&
                    (value.empty() ||
                     EVP_EncryptUpdate(c.ctx, body, &length, reinterpret_cast<const unsigned char*>(value.data()),
                                       static_cast<int>(value.size())) == 1) &&
                    EVP_EncryptFinal_ex(c.ctx, body + value.size(), &length) == 1 &&
                    EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                                        body + value.size()) == 1;
    OPENSSL_cleanse(cipherKey, sizeof cipherKey);
    if (!ok) {
        payload.clear();
        return false;
    }
    error.clear();
    return true;
}

bool IsSealed(const std::string& payload)
{
    return payload.compare(0, kSealMark.size(), kSealMark) == 0;
}

// False when the payload is damaged or was sealed under another key or for
// another account.
bool Unseal(const std::string& key, const std::string& accountId, const std::string& payload, std::string& value)
{
    value.clear();
    if (payload.size() < kSealMark.size() + kNonceBytes + kTagBytes || accountId.size() > INT_MAX)
        return false;
    const std::size_t bodySize = payload.size() - kSealMark.size() - kNonceBytes - kTagBytes;
    unsigned char cipherKey[kKeyBytes];
    CipherContext c;
    if (c.ctx == nullptr || !CipherKey(key, cipherKey))
        return false;
    const auto* nonce = reinterpret_cast<const unsigned char*>(payload.data() + kSealMark.size());
    const auto* body = nonce + kNonceBytes;
    unsigned char tag[kTagBytes];
    std::copy(body + bodySize, body + bodySize + kTagBytes, tag);
    value.resize(bodySize);
    int length = 0;
    const bool ok =
        EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, cipherKey, nonce) == 1 &&
        EVP_DecryptUpdate(c.ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(kSealMark.data()),
                          static_cast<int>(kSealMark.size())) == 1 &&
        (accountId.empty() ||
         EVP_DecryptUpdate(c.ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(accountId.data()),
                           static_cast<int>(accountId.size())) == 1) &&
        (bodySize == 0 || EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(value.data()), &length, body,
                                            static_cast<int>(bodySize)) == 1) &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) == 1 &&
        EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(value.data()) + bodySize, &length) == 1;
    OPENSSL_cleanse(cipherKey, sizeof cipherKey);
    if (!ok) {
        OPENSSL_cleanse(value.data(), value.size());
        value.clear();
    }
    return ok;
}

// The older form: value byte i = payload byte i XOR key byte (i mod key length).
std::string Unscramble(const std::string& payload, const std::string& key)
{
    std::string value = payload;
    for (std::size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<char>(value[i] ^ key[i % key.size()]);
    return value;
}

// A missing file is an empty vault; one that exists but cannot be read fails, so
// that a save never drops the entries it could not see.
bool LoadAll(const std::string& directory, Entries& entries, std::string& error)
{
    entries.clear();
    std::string content;
    const ReadStatus status = core_internal::ReadWholeFile(JoinPath(directory, kCredsFile), content, error);
    if (status == ReadStatus::Failed)
        return false;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        std::string_view line(content.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::size_t tab = line.find('\t');
        if (line.empty() || tab == std::string_view::npos)
            continue;
        const std::vector<std::uint8_t> id = TavixCanvas::Base64Decode(line.substr(0, tab));
        const std::vector<std::uint8_t> payload = TavixCanvas::Base64Decode(line.substr(tab + 1));
        entries[std::string(id.begin(), id.end())] = std::string(payload.begin(), payload.end());
    }
    OPENSSL_cleanse(content.data(), content.size());
    return true;
}

// Rewrites the file whole through a temporary file; values still in the older
// form are sealed on the way. False with a reason leaves the old file.
bool SaveAll(const std::string& directory, const std::string& key, const Entries& entries, std::string& error)
{
    Wiped content;
    for (const auto& [id, payload] : entries) {
        content.value += TavixCanvas::Base64Encode(id, false);
        content.value += '\t';
        if (IsSealed(payload)) {
            content.value += TavixCanvas::Base64Encode(payload, false);
        } else {
            Wiped value{Unscramble(payload, key)};
            std::string sealed;
            if (!Seal(key, id, value.value, sealed, error))
                return false;
            content.value += TavixCanvas::Base64Encode(sealed, false);
        }
        content.value += '\n';
    }
    std::string writeError;
    if (!TavixCanvas::WriteFileAtomically(JoinPath(directory, kCredsFile), content.value, OwnerOnly(),
                                          &writeError)) {
        error = "cannot store the credentials: " + writeError;
        return false;
    }
    return true;
}

// One operation: the process-wide mutex and the folder's lock file held
// throughout, the key and all entries loaded, and a save when asked.
class VaultSession {
public:
    explicit VaultSession(const std::string& directory) : directory_(directory) {}

    bool Open(bool writing, std::string& error)
    {
        guard_ = std::unique_lock<std::mutex>(ProcessMutex());
        return Lock(writing, error) && LoadOrCreateKey(directory_, key_.value, error) &&
               LoadAll(directory_, entries, error);
    }
    bool Save(std::string& error) const { return SaveAll(directory_, key_.value, entries, error); }
    const std::string& Key() const { return key_.value; }

    Entries entries;

private:
    bool Lock(bool writing, std::string& error)
    {
        if (!core_internal::MakeDirectories(directory_, 0700, error))
            return false;
        std::string lockError;
        if (lock_.Lock(JoinPath(directory_, kLockFile), lockError))
            return true;
        // A folder that may only be read can still be read from: nobody can
        // write in it either.
        const int err = lock_.OpenErrno();
        if (!writing && (err == EACCES || err == EROFS || err == EPERM))
            return true;
        error = lockError;
        return false;
    }

    const std::string& directory_;
    std::unique_lock<std::mutex> guard_;
    FileLock lock_;
    Wiped key_;
};

void Report(std::string* out, const std::string& error)
{
    if (out != nullptr)
        *out = error;
}

} // namespace

bool CredentialVault::Store(const std::string& accountId, const std::string& credentials, std::string* errorOut)
{
    Report(errorOut, std::string());
    if (accountId.empty()) {
        Report(errorOut, "account id must not be empty");
        return false;
    }
    std::string error;
    VaultSession session(directory);
    std::string sealed;
    if (!session.Open(true, error) || !Seal(session.Key(), accountId, credentials, sealed, error)) {
        Report(errorOut, error);
        return false;
    }
    session.entries[accountId] = std::move(sealed);
    if (!session.Save(error)) {
        Report(errorOut, error);
        return false;
    }
    return true;
}

bool CredentialVault::Retrieve(const std::string& accountId, std::string& credentials, std::string* errorOut) const
{
    credentials.clear();
    Report(errorOut, std::string());
    std::string error;
    VaultSession session(directory);
    if (!session.Open(false, error)) {
        Report(errorOut, error);
        return false;
    }
    const auto it = session.entries.find(accountId);
    if (it == session.entries.end())
        return false;
    if (!IsSealed(it->second)) {
        credentials = Unscramble(it->second, session.Key());
        return true;
    }
    if (!Unseal(session.Key(), accountId, it->second, credentials)) {
        Report(errorOut, "the stored credentials of " + accountId +
                             " do not open under the vault key (damaged or sealed under another key)");
        return false;
    }
    return true;
}

bool CredentialVault::Has(const std::string& accountId) const
{
    std::string scratch;
    const bool found = Retrieve(accountId, scratch);
    OPENSSL_cleanse(scratch.data(), scratch.size());
    return found;
}

bool CredentialVault::Remove(const std::string& accountId, std::string* errorOut)
{
    Report(errorOut, std::string());
    std::string error;
    VaultSession session(directory);
    if (!session.Open(true, error)) {
        Report(errorOut, error);
        return false;
    }
    if (session.entries.erase(accountId) == 0)
        return false;
    if (!session.Save(error)) {
        Report(errorOut, error);
        return false;
    }
    return true;
}

} // namespace TavixSocial
