#include "crypto/Identity.hpp"

#include <gtest/gtest.h>
#include <openssl/pkcs12.h>

#include "fakes/MadeKeys.hpp"

namespace {

using fakes::madeIdentity;

const crypto::Identity &owner() {
  static const crypto::Identity identity = madeIdentity("RSA", "owner");
  return identity;
}

// PKCS #12 with these rounds written into the file afterwards, so that nobody derives them.
std::string packaged(long macRounds) {
  PKCS12 *made = fakes::makePackage(owner(), "secret");
  const ASN1_INTEGER *rounds = nullptr;
  PKCS12_get0_mac(nullptr, nullptr, nullptr, &rounds, made);
  ASN1_INTEGER_set(const_cast<ASN1_INTEGER *>(rounds), macRounds);
  return fakes::encoded(made);
}

// A package whose one part is encrypted with scrypt, N·r·p = 16384·8·16.
const Bytes kWithScrypt = fakes::bytesOfHex(
    "30819a02010330819406092a864886f70d010701a08186048183308180307e06092a864886f7"
    "0d010706a071306f020100306a06092a864886f70d010701304b06092a864886f70d01050d30"
    "3e301d06092b06010401da47040b3010040473616c7402024000020108020110301d06096086"
    "4801650304012a04106969696969696969696969696969696980107878787878787878787878"
    "7878787878");

// The same with r = 16 and p = 1.
std::string withMoreMemory() {
  std::string file(base::textOf(kWithScrypt));
  const std::size_t parameters = file.find("\2\1\10\2\1\20");
  file[parameters + 2] = 16;
  file[parameters + 5] = 1;
  return file;
}

// The same of a key (PKCS #8), with that part's algorithm.
std::string pemWithScrypt() {
  Bytes der{0x30, 0x5F};
  der.insert(der.end(), kWithScrypt.begin() + 62, kWithScrypt.begin() + 62 + 77);
  der.insert(der.end(), {4, 16});
  der.resize(97);
  std::string text(132, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()), der.data(), 97);
  return "-----BEGIN ENCRYPTED PRIVATE KEY-----\n" + text.insert(64, "\n").insert(129, "\n") +
         "\n-----END ENCRYPTED PRIVATE KEY-----\n";
}

std::string packageOfCertificates(int count) {
  STACK_OF(PKCS12_SAFEBAG) *bags = nullptr;
  PKCS12_add_key(&bags, owner().key.native(), 0, 0, -1, nullptr);
  while (count-- > 0) {
    PKCS12_add_cert(&bags, owner().certificate.native());
  }
  return fakes::packageOf(bags);
}

TEST(IdentityFile, IsReadWithItsPasswordOrRefused) {
  const std::string key(base::textOf(owner().key.pem().reveal()));
  const std::string own = owner().certificate.pem();
  const std::string foreign = madeIdentity("EC", "foreign").certificate.pem();
  const std::string encrypted = fakes::encryptedPemOf(owner(), "secret");
  struct Case {
    const char *name;
    std::string file;
    const char *password;  // null: none is given
    const char *refusal;   // the error's domain, null if it is read
  };
  const Case kCases[] = {
      {"certificates first", foreign + own + key, nullptr, nullptr},
      {"encrypted key", encrypted, "secret", nullptr},
      {"no password for a key", encrypted, nullptr, "password"},
      {"no key", own, nullptr, "openssl"},
      {"no certificate", key, nullptr, "crypto"},
      {"key with scrypt above the bound", pemWithScrypt() + own, "secret", "crypto"},
      {"foreign certificate", key + foreign, nullptr, "crypto"},
      {"package", packaged(2), "secret", nullptr},
      {"package of old",
       fakes::encoded(
           fakes::makePackage(owner(), "secret", NID_pbe_WithSHA1And3_Key_TripleDES_CBC)),
       "secret", nullptr},
      {"wrong password for a package", packaged(2), "other", "password"},
      {"as many rounds as may be", packaged(1'999'996), "secret", "password"},
      {"a round too many", packaged(1'999'997), "secret", "crypto"},
      {"scrypt above the bound", std::string(base::textOf(kWithScrypt)), "secret", "crypto"},
      {"scrypt with too much memory", withMoreMemory(), "secret", "crypto"},
      {"as many bags as may be", packageOfCertificates(1022), nullptr, nullptr},
      {"a bag too many", packageOfCertificates(1023), nullptr, "crypto"},
      {"truncated package", packaged(2).substr(0, 900), "secret", "openssl"},
  };
  for (const Case &row : kCases) {
    SCOPED_TRACE(row.name);
    const SecretText password(row.password == nullptr ? "" : row.password);
    Error error;
    const auto identity = crypto::readIdentity(
        base::viewOf(row.file), row.password == nullptr ? nullptr : &password, &error);
    ASSERT_EQ(identity.has_value(), row.refusal == nullptr) << error.description;
    if (!identity) {
      EXPECT_EQ(error.domain, row.refusal) << error.description;
      continue;
    }
    EXPECT_EQ(identity->key.publicKey().externalRepresentation(),
              identity->certificate.publicKey()->externalRepresentation());
    EXPECT_NE(identity->certificate.commonName(), "foreign");
  }
}

}  // namespace
