// Test-time CA and identities made with OpenSSL.
#include "tavix_test/Certificates.h"

#include "tavix_test/TempDir.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace tavix_test {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Throwing rather than returning an error lets the KeyPtr, CertPtr and BioPtr handles free their
// OpenSSL objects while the stack unwinds.
[[noreturn]] void Fail(const char* what)
{
    throw std::runtime_error(std::string("certificate generation failed: ") + what);
}

KeyPtr NewKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        Fail("key");
    return key;
}

// Takes `value` in the syntax of OpenSSL's configuration files, for example "critical,CA:TRUE".
// Must run before X509_sign, because the signature covers the extensions.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // "hash" is computed from the public key of `cert`, and "keyid:always" takes the key
    // identifier of `issuer`. So the subject needs its key, and the CA its own identifier, before
    // those extensions are made.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr)
        Fail("extension");
    // The certificate stores a copy, so `ext` is still owned here and has to be freed. Position -1
    // appends it.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Returns a certificate with no issuer, extensions or signature yet. The caller adds these in that
// order and signs last.
CertPtr NewCert(EVP_PKEY* key, const std::string& commonName)
{
    CertPtr cert(X509_new());
    if (!cert)
        Fail("certificate");
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    BIGNUM* serial = BN_new();
    // 63 bits keep the serial number within eight bytes with the sign bit clear, and random values
    // keep certificates of the same CA apart.
    BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
    BN_free(serial);
    // The start lies an hour back, so a slightly slow clock still accepts the certificate. The end
    // is 7 * 24 * 3600 = 604800 seconds ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tavix Test"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    return cert;
}

std::string CertToPem(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    // `data` points into the memory of the BIO, which goes away on return, so the text is copied
    // out here.
    return std::string(data, static_cast<std::size_t>(n));
}

// An empty password writes the key unencrypted; any other gives an encrypted PKCS#8 key that can
// be read only with the same password.
std::string KeyToPem(EVP_PKEY* key, const std::string& password)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    int ok;
    if (password.empty()) {
        ok = PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    } else {
        ok = PEM_write_bio_PKCS8PrivateKey(bio.get(), key, EVP_aes_256_cbc(), password.data(),
                                           static_cast<int>(password.size()), nullptr, nullptr);
    }
    if (ok != 1)
        Fail("key encoding");
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed open also leaves the stream in a failed state, so this one check covers the open as
    // well as the write.
    if (!out)
        Fail("file");
}

} // namespace

// Holds the CA key and certificate for the life of the TestPki, since each call of Issue signs
// with them.
struct TestPki::Impl {
    TempDir dir;
    KeyPtr caKey;
    CertPtr caCert;
};

TestPki::TestPki() : impl_(new Impl)
{
    dir_ = impl_->dir.Path();
    impl_->caKey = NewKey();
    impl_->caCert = NewCert(impl_->caKey.get(), "Tavix Test CA");
    X509* ca = impl_->caCert.get();
    // Subject and issuer are the same name, which makes this a self-signed root.
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    AddExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Needed before the first Issue: the authority key identifier of an issued certificate is
    // taken from this one.
    AddExtension(ca, ca, NID_subject_key_identifier, "hash");
    // X509_sign returns the size of the signature, and 0 when it fails.
    if (X509_sign(ca, impl_->caKey.get(), EVP_sha256()) == 0)
        Fail("CA signature");
    caPem_ = CertToPem(ca);
    caPath_ = dir_ + "/ca.pem";
    WriteText(caPath_, caPem_);

    // Issue needs the finished CA and dir_, so the two standing identities come last. The server's
    // names cover localhost and both loopback addresses.
    server_ = Issue({"localhost", {"localhost"}, {"127.0.0.1", "::1"}, false, ""});
    client_ = Issue({"tavix-test-client", {}, {}, true, ""});
}

TestPki::~TestPki()
{
    delete impl_;
}

// Makes a fresh key for each call, signs its certificate with the CA, and returns the PEM texts
// along with the paths of the files that hold them.
TlsIdentity TestPki::Issue(const IdentityRequest& request)
{
    KeyPtr key = NewKey();
    CertPtr cert = NewCert(key.get(), request.commonName);
    X509* ca = impl_->caCert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(ca));
    AddExtension(cert.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), ca, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    // An identity gets one purpose, not both, so a peer that checks the purpose refuses a client
    // certificate used by a server.
    AddExtension(cert.get(), ca, NID_ext_key_usage, request.clientAuth ? "clientAuth" : "serverAuth");
    AddExtension(cert.get(), ca, NID_subject_key_identifier, "hash");
    AddExtension(cert.get(), ca, NID_authority_key_identifier, "keyid:always");
    std::string names;
    const auto addName = [&names](const char* kind, const std::string& value) {
        if (!names.empty())
            names += ',';
        names.append(kind).append(value);
    };
    for (const std::string& dns : request.dnsNames)
        addName("DNS:", dns);
    for (const std::string& ip : request.ipAddresses)
        addName("IP:", ip);
    if (!names.empty())
        AddExtension(cert.get(), ca, NID_subject_alt_name, names);
    if (X509_sign(cert.get(), impl_->caKey.get(), EVP_sha256()) == 0)
        Fail("signature");

    TlsIdentity id;
    id.commonName = request.commonName;
    id.certPem = CertToPem(cert.get());
    id.keyPem = KeyToPem(key.get(), request.keyPassword);
    // This counter only keeps the file names apart; the serial number inside the certificate is
    // the random one from NewCert.
    const std::string stem = dir_ + "/id" + std::to_string(serial_++);
    id.certPath = stem + ".crt";
    id.keyPath = stem + ".key";
    WriteText(id.certPath, id.certPem);
    WriteText(id.keyPath, id.keyPem);
    return id;
}

} // namespace tavix_test
