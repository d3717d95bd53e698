// Runs with OPENSSL_CONF naming a configuration that asks for FIPS-approved
// algorithms only, which no loaded provider offers: the digest cannot be made.
#include <gtest/gtest.h>

#include "text/crypt.h"
#include "text/md5.h"

namespace {

TEST(DigestUnavailable, Md5FailureIsToldApartAndGivesZeroBytes)
{
    ASSERT_NE(std::getenv("OPENSSL_CONF"), nullptr);
    EXPECT_EQ(GetMD5Hash_checked("abc"), std::nullopt);
    EXPECT_EQ(GetMD5Hash_raw("abc"), std::vector<unsigned char>(16, 0));
    // The self-contained form does not depend on the crypto library.
    EXPECT_EQ(GetMD5Hash("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(DigestUnavailable, EncryptionFailsInsteadOfUsingAZeroKey)
{
    EXPECT_EQ(Crypt().GenerateKey("phrase"), std::nullopt);
    EXPECT_EQ(encdecWithHashes(kDefaultKeyPiece, "h1", "h2", "text", true), std::make_pair(true, std::string()));
    EXPECT_EQ(encdecWithHashes(kDefaultKeyPiece, "h1", "h2", "AAAAAAAAAAA=", false),
              std::make_pair(true, std::string()));
}

} // namespace
