// Certificates made at test time: a CA, server and client identities signed by it.
#pragma once

#include <string>
#include <vector>

namespace tavix_test {

// A certificate and its private key, in PEM and as files.
struct TlsIdentity {
    std::string certPem;
    std::string keyPem; // encrypted when made with a pass phrase
    std::string certPath;
    std::string keyPath;
    std::string commonName;
};

struct IdentityRequest {
    std::string commonName;
    std::vector<std::string> dnsNames; // subjectAltName DNS entries
    std::vector<std::string> ipAddresses; // subjectAltName IP entries ("127.0.0.1", "::1")
    bool clientAuth = false; // extended key usage clientAuth instead of serverAuth
    std::string keyPassword; // non-empty: key PEM encrypted with it
};

// A private CA (EC P-256 keys, SHA-256 signatures) with a folder of its own that
// holds every file it writes; the folder is removed on destruction. Each
// instance is a different CA, so a second instance serves as "the wrong CA".
class TestPki {
public:
    TestPki();
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::string& CaPem() const { return caPem_; }
    const std::string& CaPath() const { return caPath_; }
    const std::string& Dir() const { return dir_; }

    // Server identity for "localhost", 127.0.0.1 and ::1.
    const TlsIdentity& Server() const { return server_; }
    // Client identity (clientAuth) with common name "tavix-test-client".
    const TlsIdentity& Client() const { return client_; }

    // A further identity signed by this CA.
    TlsIdentity Issue(const IdentityRequest& request);

private:
    struct Impl;
    Impl* impl_ = nullptr;
    std::string dir_;
    std::string caPem_;
    std::string caPath_;
    TlsIdentity server_;
    TlsIdentity client_;
    int serial_ = 1;
};

} // namespace tavix_test
