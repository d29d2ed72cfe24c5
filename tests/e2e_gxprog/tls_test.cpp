// HTTPS to the device server: the certificate must chain to a trusted authority and name the host,
// or be the one certificate pinned by its fingerprint.
#include "gxprog_fixture.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

using namespace gxe2e;

namespace {

struct TKeyFree {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct TCertFree {
  void operator()(X509 *c) const { X509_free(c); }
};
using TKey = std::unique_ptr<EVP_PKEY, TKeyFree>;
using TCert = std::unique_ptr<X509, TCertFree>;

// A certificate for aCN signed by aIssuer (itself when none), with a subjectAltName when given.
TCert MakeCert(EVP_PKEY *aKey, const char *aCN, const char *aAltName, X509 *aIssuer, EVP_PKEY *aIssuerKey, bool aCA,
               long aSerial) {
  TCert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), aSerial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), aKey);
  X509_NAME *name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(aCN), -1, -1, 0);
  X509_set_issuer_name(cert.get(), aIssuer ? X509_get_subject_name(aIssuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, aIssuer ? aIssuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  auto add = [&](int aNid, const char *aValue) {
    if (X509_EXTENSION *e = X509V3_EXT_conf_nid(nullptr, &ctx, aNid, aValue)) {
      X509_add_ext(cert.get(), e, -1);
      X509_EXTENSION_free(e);
    }
  };
  add(NID_basic_constraints, aCA ? "critical,CA:TRUE" : "CA:FALSE");
  if (aCA) add(NID_key_usage, "critical,keyCertSign,cRLSign");
  if (aAltName) add(NID_subject_alt_name, aAltName);
  X509_sign(cert.get(), aIssuerKey ? aIssuerKey : aKey, EVP_sha256());
  return cert;
}

void WritePem(const QString &aFile, X509 *aCert, EVP_PKEY *aKey) {
  FILE *f = fopen(QFile::encodeName(aFile).constData(), "w");
  ASSERT_NE(f, nullptr);
  if (aCert) PEM_write_X509(f, aCert);
  if (aKey) PEM_write_PrivateKey(f, aKey, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(f);
}

QString Fingerprint(X509 *aCert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  X509_digest(aCert, EVP_sha256(), md, &len);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(md), int(len)).toHex(':').toUpper());
}

} // namespace

TEST_F(GXProgPush, TLSChecksTheCertificateOrThePinnedOne) {
  // A self-signed server certificate, and an authority with two leaves: one for 127.0.0.1 and one
  // for another host name.
  TKey selfKey(EVP_EC_gen("P-256")), caKey(EVP_EC_gen("P-256")), okKey(EVP_EC_gen("P-256")), badKey(EVP_EC_gen("P-256"));
  TCert self = MakeCert(selfKey.get(), "127.0.0.1", nullptr, nullptr, nullptr, false, 1);
  TCert ca = MakeCert(caKey.get(), "GX test authority", nullptr, nullptr, nullptr, true, 2);
  TCert ok = MakeCert(okKey.get(), "gxserver", "IP:127.0.0.1", ca.get(), caKey.get(), false, 3);
  TCert bad = MakeCert(badKey.get(), "other.example", "DNS:other.example", ca.get(), caKey.get(), false, 4);
  const QString dir = FDir.path() + "/tls/";
  QDir().mkpath(dir);
  WritePem(dir + "self.crt", self.get(), nullptr);
  WritePem(dir + "self.key", nullptr, selfKey.get());
  WritePem(dir + "ca.crt", ca.get(), nullptr);
  WritePem(dir + "ok.crt", ok.get(), nullptr);
  WritePem(dir + "ok.key", nullptr, okKey.get());
  WritePem(dir + "bad.crt", bad.get(), nullptr);
  WritePem(dir + "bad.key", nullptr, badKey.get());
  const int selfPort = FreePort(), okPort = FreePort(), badPort = FreePort();
  // The listener loads a root file too (a missing one leaves it without TLS): its own certificate.
  auto group = [&](int aPort, const char *aName) {
    return QString("[pl=https,ip=127.0.0.1,pt=%1,ss=r,root=%2%3.crt,cert=%2%3.crt,key=%2%3.key]").arg(aPort).arg(dir, aName);
  };
  StartServer({group(selfPort, "self"), group(okPort, "ok"), group(badPort, "bad")}, {selfPort, okPort, badPort});
  StartTerminal("GXTLS0000001", 8);

  struct TCase {
    const char *Name;
    int Port;
    QString Pin;
    bool WithCA;
    bool Answered;
  } cases[] = {
      {"self-signed, nothing pinned", selfPort, QString(), false, false},
      {"self-signed, its fingerprint pinned", selfPort, Fingerprint(self.get()), false, true},
      {"self-signed, another fingerprint pinned", selfPort, Fingerprint(ok.get()), true, false},
      {"signed for this host, authority trusted", okPort, QString(), true, true},
      {"signed for this host, authority unknown", okPort, QString(), false, false},
      {"signed for another host, authority trusted", badPort, QString(), true, false},
      {"signed for another host, that certificate pinned", badPort, Fingerprint(bad.get()).toLower().remove(':'), false, true},
  };
  for (const TCase &c : cases) {
    TBIOAPIClientSettings s;
    s.ServerCertFingerprint = c.Pin;
    if (c.WithCA) s.CAFile = dir + "ca.crt";
    TBIOAPIPushClient client("GXprog", QString("https://127.0.0.1:%1").arg(c.Port), QString(), s);
    client.SetTimeout(10000);
    QString reply;
    int status = 0;
    const bool sent = client.Send(smReceive, "CommandID=4096", reply, status);
    EXPECT_EQ(sent, c.Answered) << c.Name << ": " << client.LastError().toStdString();
    if (c.Answered) {
      EXPECT_EQ(status, 200) << c.Name;
      EXPECT_TRUE(reply.contains("\"Count\"")) << c.Name;
    } else {
      EXPECT_TRUE(client.LastError().startsWith("Error: ")) << c.Name;
      EXPECT_TRUE(reply.isEmpty()) << c.Name;
    }
  }

  // A terminal reached through the pinned server.
  TBIOAPIClientSettings pinned;
  pinned.ServerCertFingerprint = Fingerprint(self.get());
  FPushSession->SetSettings(pinned);
  const int token = WaitToken(8);
  ASSERT_NE(token, 0);
  TZKDeviceSF10 d;
  d.SetDeviceID(8);
  d.SetToken(token);
  d.SetPushSession(FPushSession);
  d.SetServerAddress(QString("https://127.0.0.1:%1").arg(selfPort));
  ASSERT_TRUE(d.Connect(false, true));
  EXPECT_EQ(d.GetSystemOption("~SerialNumber"), "GXTLS0000001");
}
