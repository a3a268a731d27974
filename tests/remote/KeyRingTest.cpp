#include "remote/KeyRing.hpp"

#include <gtest/gtest.h>

#include "base/Files.hpp"
#include "fakes/TemporaryFolder.hpp"
#include "fakes/TlsServer.hpp"
#include "remote/AuthenticationKey.hpp"
#include "support/HexString.hpp"

namespace remote {
namespace {

std::optional<SecretText> noPassword(const std::string & /*file*/, int /*attempt*/,
                                     Error * /*error*/) {
  return std::nullopt;
}

std::string writeIdentity(const std::string &path, const crypto::Identity &identity) {
  const SecretBytes key = identity.key.pem();
  const std::string text = identity.certificate.pem() + std::string(base::textOf(key.reveal()));
  EXPECT_TRUE(base::replaceFile(path, base::viewOf(text), 0600));
  return path;
}

TEST(KeyRing, DescribesItsKeysAsTheCardShowsThem) {
  const fakes::TemporaryFolder folder;
  const crypto::Identity named = fakes::makeIdentity("work\tkey");
  const crypto::Identity second = fakes::makeIdentity("second");
  const std::vector<std::string> files{writeIdentity(folder / "a.pem", named),
                                       writeIdentity(folder / "b.pem", second)};
  Error error;
  const auto plain = KeyRing::load(files, {}, {}, noPassword, &error);
  ASSERT_TRUE(plain) << error.description;
  EXPECT_EQ(plain->keys()[0].label, "work?key");
  const auto ring = KeyRing::load(files, std::vector<std::string>{"mine"}, {}, noPassword);
  ASSERT_TRUE(ring);
  const auto infos = protocol::certificateInfosOf(*ring->cardList());
  ASSERT_EQ(infos.size(), 2U);
  EXPECT_EQ(infos[0].label, "mine");
  EXPECT_EQ(infos[1].label, "second");
  EXPECT_TRUE(infos[0].canSign && infos[0].canDecrypt && !infos[0].canUnwrap);
  EXPECT_EQ(infos[0].certificate, support::base64EncodeBytes(named.certificate.der(),
                                                             /*separateLines=*/false));
  EXPECT_EQ(ring->find(second.certificate.sha1()), &ring->keys()[1]);
  EXPECT_EQ(ring->find(Bytes(20, 0)), nullptr);
}

TEST(KeyRing, KnowsTheKeyThatAuthenticatesAndOffersItForSignaturesAlone) {
  const fakes::TemporaryFolder folder;
  const std::string &home = folder.path();
  const auto identity = authenticationKey(home).value();
  const auto ring = KeyRing::load(std::vector{authenticationKeyPath(home)}, {},
                                  publicKeyHashOf(identity.key.publicKey()).value(), noPassword);
  ASSERT_TRUE(ring);
  EXPECT_TRUE(ring->keys()[0].authenticates);
  const auto info = protocol::certificateInfosOf(*ring->cardList()).at(0);
  EXPECT_TRUE(info.canSign && !info.canDecrypt && !info.canUnwrap);
}

// A P-256 key with its certificate, encrypted with "sesame" (openssl pkcs8 -topk8 -v2 aes-256-cbc).
TEST(KeyRing, AsksForAPasswordUntilOneFits) {
  const fakes::TemporaryFolder folder;
  const std::string path = folder / "encrypted.pem";
  ASSERT_TRUE(base::replaceFile(path, base::viewOf(R"(-----BEGIN ENCRYPTED PRIVATE KEY-----
MIHsMFcGCSqGSIb3DQEFDTBKMCkGCSqGSIb3DQEFDDAcBAj6g/mNuoKr2wICCAAw
DAYIKoZIhvcNAgkFADAdBglghkgBZQMEASoEEMf2HgKz8Mrn5WYu72VCfRMEgZDR
cajeDFbrm8g0pfm0mjzC4YYp+dbdLpZf2SPdEPjDQu3EOyhouzs7ekRmc+K1vtra
WTsxqB3aoUiOimjZlQP1GjwkpJPiPR6gaJLJMWAQluWYPPfJgWaYSbxlnpqBPETn
EhCNGztIRzmQz5WbaRQg4LGCoR09vGfla2d0t9zD2m1H3FB9LPnz1G0hNnmVo9U=
-----END ENCRYPTED PRIVATE KEY-----
-----BEGIN CERTIFICATE-----
MIIBdzCCAR2gAwIBAgIUavAPgFS1lAHaIPs55hNGwdVj5bYwCgYIKoZIzj0EAwIw
ETEPMA0GA1UEAwwGZWMta2V5MB4XDTI2MTEyNDIzMzEzM1oXDTI2MTIyNDIzMzEz
M1owETEPMA0GA1UEAwwGZWMta2V5MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE
z7aiQF5eJtiSkQyoJe0gPyAkM7EXqq/F3gbjRh6b7gMYf4g0r+bwM6RpabbOs7jK
YGCbCnSJemmnMbemu9ZRzKNTMFEwHQYDVR0OBBYEFAHeAsKxNc0UFWEo0RXhhkhy
QXheMB8GA1UdIwQYMBaAFAHeAsKxNc0UFWEo0RXhhkhyQXheMA8GA1UdEwEB/wQF
MAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIhAJdv/0Zpgq0FZqW6xcpXgbCtQXpdCPUA
k1T3VCEQFkHsAiB/SH47R1fIzZDq9+zrIQ5wqMo3Xr/mCSpzv4a04gGoJg==
-----END CERTIFICATE-----
)"),
                                0600));
  std::vector<int> attempts;
  const auto passwords = [&](const std::string &file, int attempt, Error *error) {
    EXPECT_EQ(file, path);
    attempts.push_back(attempt);
    if (attempt == 3) {
      base::report(error, "password", 0, "enough");
      return std::optional<SecretText>();
    }
    return std::optional(SecretText(attempt == 2 ? "sesame" : "wrong"));
  };
  Error error;
  EXPECT_TRUE(KeyRing::load(std::vector{path}, {}, {}, passwords, &error)) << error.description;
  EXPECT_EQ(attempts, (std::vector{0, 1, 2}));

  const auto never = [](const std::string & /*file*/, int attempt, Error *reason) {
    base::report(reason, "password", 0, "enough");
    return attempt < 2 ? std::optional(SecretText("wrong")) : std::nullopt;
  };
  EXPECT_FALSE(KeyRing::load(std::vector{path}, {}, {}, never, &error));
  EXPECT_EQ(error.description, path + ": enough");
}

}  // namespace
}  // namespace remote
