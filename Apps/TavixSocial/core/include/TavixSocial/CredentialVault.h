// Per-account credentials texts, kept apart from the database in a folder of
// their own: "vault.key" (the key) and "creds.dat" (one line per account: the
// Base64 of the account id, a TAB, the Base64 of the sealed value).
//
// Every value is sealed with AES-256-GCM under the vault key, with a fresh random
// nonce and the account id bound to it. Files are owner-only (0600) from their
// creation, in an owner-only (0700) folder, and are replaced whole through a
// temporary file, so a failed write leaves the previous file.
//
// Every operation loads, changes and saves under one process-wide mutex and an
// advisory lock on "vault.lock", so that threads of one program and several
// programs on the same folder never lose each other's updates.
#pragma once

#include <string>

namespace TavixSocial {

class CredentialVault {
public:
    // The vault folder, set once before the first operation.
    std::string directory;

    // Stores or replaces the account's text. False (and a reason in `error`) for
    // an empty id, or when the key or the file cannot be read or written.
    bool Store(const std::string& accountId, const std::string& credentials, std::string* error = nullptr);
    // Fills `credentials` with the stored text. False when there is none (then
    // `error` stays empty) or when it cannot be read: the files cannot be read, or
    // the stored value fails authentication (then `error` says so and the entry
    // is left as it is).
    bool Retrieve(const std::string& accountId, std::string& credentials, std::string* error = nullptr) const;
    bool Has(const std::string& accountId) const;
    // Deletes the account's entry. False when there was none (`error` empty) or
    // when the file could not be rewritten (the entry then stays).
    bool Remove(const std::string& accountId, std::string* error = nullptr);
};

} // namespace TavixSocial
