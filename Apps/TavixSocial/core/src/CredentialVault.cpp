// The credential vault: key file, entries file, sealing and the lock that makes
// every load-modify-save one step.
#include "TavixSocial/CredentialVault.h"

#include "FileHelpers.h"
#include "TavixCanvas/AtomicFile.h"
#include "TavixCanvas/Base64.h"
#include "TavixCanvas/FileUtil.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace TavixSocial {

namespace {

using core_internal::FileLock;
using core_internal::ReadStatus;
using TavixCanvas::JoinPath;

constexpr char kKeyFile[] = "vault.key";
constexpr char kCredsFile[] = "creds.dat";
constexpr char kLockFile[] = "vault.lock";
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// Every payload we write starts with these bytes; a payload without them is the
// older scrambled form, read only. The two are never tried one after the other.
constexpr std::string_view kSealMark("TVS\x01", 4);

// The value of a Base64 letter.
unsigned Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned>(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0' + 52);
    return c == '+' ? 62 : 63;
}

// Whether `text` is exactly what encoding its bytes gives: only the alphabet,
// whole quanta, padding only where it belongs, and no stray bits before it.
bool IsCanonicalBase64(std::string_view text)
{
    if (text.empty() || text.size() % 4 != 0)
        return false;
    const std::size_t padding = text.back() != '=' ? 0 : text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t letters = text.size() - padding;
    // Written without branches, so that the compiler checks many letters at once.
    std::uint8_t outside = 0;
    for (std::size_t i = 0; i < letters; ++i) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        const bool letter = static_cast<std::uint8_t>((c | 0x20) - 'a') < 26;
        const bool digit = static_cast<std::uint8_t>(c - '0') < 10;
        outside |= static_cast<std::uint8_t>(!(letter | digit | (c == '+') | (c == '/')));
    }
    if (outside != 0)
        return false;
    const unsigned last = Base64Value(text[letters - 1]);
    return padding == 0 || (padding == 1 && (last & 0x03) == 0) || (padding == 2 && (last & 0x0F) == 0);
}

std::string DecodeBase64(std::string_view text)
{
    const std::vector<std::uint8_t> bytes = TavixCanvas::Base64Decode(text);
    return std::string(bytes.begin(), bytes.end());
}

// One stored entry. A line read from the file whose payload text is canonical
// Base64 of a sealed payload keeps that text (`encoded`), so that a save writes
// it back unchanged without decoding and encoding it again; any other payload
// is held decoded.
struct Entry {
    std::string payload;
    std::string_view encoded; // into the loaded file; set: `payload` is unused

    std::string Payload() const { return encoded.empty() ? payload : DecodeBase64(encoded); }
};

// Account id -> entry, in the byte order of the ids: std::string compares like
// memcmp.
using Entries = std::map<std::string, Entry>;

// The credentials file as read. Sealed payloads need no wiping; a file that
// holds any other payload (the older scrambled form) is wiped when it goes.
struct LoadedFile {
    std::string text;
    bool holdsUnsealed = false;
    ~LoadedFile()
    {
        if (holdsUnsealed)
            OPENSSL_cleanse(text.data(), text.size());
    }
};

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
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), body + value.size()) == 1;
    OPENSSL_cleanse(cipherKey, sizeof cipherKey);
    if (!ok) {
        payload.clear();
        return false;
    }
    error.clear();
    return true;
}

bool IsSealed(std::string_view payload)
{
    return payload.substr(0, kSealMark.size()) == kSealMark;
}

// Whether a canonical payload text decodes to a sealed payload, decoding only
// its first two quanta.
bool IsSealedBase64(std::string_view text)
{
    if (text.size() < 8 || text[7] == '=')
        return false;
    char start[6];
    for (int quantum = 0; quantum < 2; ++quantum) {
        unsigned bits = 0;
        for (int i = 0; i < 4; ++i)
            bits = (bits << 6) | Base64Value(text[quantum * 4 + i]);
        start[quantum * 3] = static_cast<char>(bits >> 16);
        start[quantum * 3 + 1] = static_cast<char>(bits >> 8);
        start[quantum * 3 + 2] = static_cast<char>(bits);
    }
    return IsSealed(std::string_view(start, sizeof start));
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
    const bool ok = EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, cipherKey, nonce) == 1 &&
        EVP_DecryptUpdate(c.ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(kSealMark.data()),
                          static_cast<int>(kSealMark.size())) == 1 &&
        (accountId.empty() ||
         EVP_DecryptUpdate(c.ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(accountId.data()),
                           static_cast<int>(accountId.size())) == 1) &&
        (bodySize == 0 ||
         EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(value.data()), &length, body,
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
// that a save never drops the entries it could not see. `file` receives the
// file and must outlive `entries`, which may refer into it.
bool LoadAll(const std::string& directory, LoadedFile& file, Entries& entries, std::string& error)
{
    entries.clear();
    std::string& content = file.text;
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
        const std::string_view payload = line.substr(tab + 1);
        // The file is written in the order of the ids: a line after the last
        // entry so far goes to the end without a search.
        std::string id = DecodeBase64(line.substr(0, tab));
        Entry& entry = entries.empty() || entries.rbegin()->first < id
            ? entries.emplace_hint(entries.end(), std::move(id), Entry())->second
            : entries[std::move(id)];
        if (IsCanonicalBase64(payload) && IsSealedBase64(payload)) {
            entry.payload.clear();
            entry.encoded = payload;
        } else {
            entry.payload = DecodeBase64(payload);
            entry.encoded = {};
            file.holdsUnsealed = true;
        }
    }
    return true;
}

// Rewrites the file whole through a temporary file; values still in the older
// form are sealed on the way. False with a reason leaves the old file.
bool SaveAll(const std::string& directory, const std::string& key, const Entries& entries, std::string& error)
{
    std::string content; // ids and sealed payloads only: nothing to wipe
    std::size_t size = 0;
    for (const auto& [id, entry] : entries)
        size += (id.size() + 2) / 3 * 4 + 2 +
            (entry.encoded.empty() ? (entry.payload.size() + 2) / 3 * 4 + 64 : entry.encoded.size());
    content.reserve(size);
    for (const auto& [id, entry] : entries) {
        content += TavixCanvas::Base64Encode(id, false);
        content += '\t';
        if (!entry.encoded.empty()) {
            content += entry.encoded;
        } else if (IsSealed(entry.payload)) {
            content += TavixCanvas::Base64Encode(entry.payload, false);
        } else {
            Wiped value{Unscramble(entry.payload, key)};
            std::string sealed;
            if (!Seal(key, id, value.value, sealed, error))
                return false;
            content += TavixCanvas::Base64Encode(sealed, false);
        }
        content += '\n';
    }
    std::string writeError;
    if (!TavixCanvas::WriteFileAtomically(JoinPath(directory, kCredsFile), content, OwnerOnly(), &writeError)) {
        error = "cannot store the credentials: " + writeError;
        return false;
    }
    return true;
}

// One operation: the process-wide mutex and the folder's lock file held
// throughout, the key and all entries loaded, and a save when asked.
class VaultSession {
public:
    explicit VaultSession(const std::string& directory) : directory_(directory) { }

    bool Open(bool writing, std::string& error)
    {
        guard_ = std::unique_lock<std::mutex>(ProcessMutex());
        return Lock(writing, error) && LoadOrCreateKey(directory_, key_.value, error) &&
            LoadAll(directory_, file_, entries, error);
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
    LoadedFile file_; // `entries` may refer into it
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
    Entry& entry = session.entries[accountId];
    entry.payload = std::move(sealed);
    entry.encoded = {};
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
    const std::string payload = it->second.Payload();
    if (!IsSealed(payload)) {
        credentials = Unscramble(payload, session.Key());
        return true;
    }
    if (!Unseal(session.Key(), accountId, payload, credentials)) {
        Report(errorOut,
               "the stored credentials of " + accountId +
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
