// String encryption between roles, called by ordinary roles.
#include <gtest/gtest.h>

#include "pg_cluster.h"

using namespace qarn_test;

namespace {

// Fixed password verifiers, stored as given, so ciphertexts can be frozen.
const char* const kVerifierA = "md50123456789abcdef0123456789abcdef";
const char* const kVerifierB = "md5fedcba9876543210fedcba9876543210";
// "hello, world" from a to b under the default key piece: stored ciphertexts
// depend on this never changing.
const char* const kFrozenAtoB = "doIY8BiEaYqQ91l+srALnA==";

// Roles made once for the whole suite: a and b with fixed verifiers, c with a plain password, d
// with none, and a name holding a quote; dbo.victim is a table the injection test checks still
// exists, and dbo.s_users gets a row for a.
class EncDecSql : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Connection admin = PgCluster::instance().connect();
        for (const std::string& sql : {
                 std::string("create role a login password '") + kVerifierA + "'",
                 std::string("create role b login password '") + kVerifierB + "'",
                 std::string("create role c login password 'c-secret'"),
                 std::string("create role d login"),
                 std::string("create role \"o'neil\" login password 'o-secret'"),
                 std::string("create table dbo.victim(v int4)"),
                 std::string("insert into dbo.s_users values (1, 'a', 'S', 0, 0)"),
             })
            exec(admin.get(), sql);
    }

    // A new connection logged in as `role`; the tests open one per role they act as.
    Connection as(const std::string& role) { return PgCluster::instance().connect(role); }

    // Gives only the first value, so a failed encode and a null result look alike; decode returns
    // the whole Outcome so tests can check error, file and function.
    static std::optional<std::string> encode(PGconn* c, const std::optional<std::string>& other,
                                             const std::optional<std::string>& text)
    {
        return scalar(c, "select xp_encodestr2p($1, $2)", {other, text});
    }
    static Outcome decode(PGconn* c, const std::optional<std::string>& other, const std::optional<std::string>& text)
    {
        return run(c, "select xp_decodestr2p($1, $2)", {other, text});
    }
    // The piece is set from an admin session, yet the next encode in an already open session of a
    // uses it, as KeyPieceFromTheConfiguration shows.
    static void setPiece(const std::optional<std::string>& piece)
    {
        Connection admin = PgCluster::instance().connect();
        EXPECT_EQ(scalar(admin.get(), "select xp_setconfparam('EncKeyPiece', $1)", {piece}), "0");
    }
};

TEST_F(EncDecSql, EmptyArgumentsMakeOneBlock)
{
    Connection a = as("a");
    // Null for both the other role and the text still yields a ciphertext: 12 base64 characters
    // ending in '=', that is one padded block.
    const auto cipher = encode(a.get(), std::nullopt, std::nullopt);
    ASSERT_TRUE(cipher);
    EXPECT_EQ(cipher->size(), 12u);
    EXPECT_EQ(cipher->back(), '=');
    for (const std::optional<std::string>& other : {std::optional<std::string>(), std::optional<std::string>("")})
        EXPECT_EQ(decode(a.get(), other, cipher).first(), "");

    // An empty ciphertext is refused, unlike the one block made from empty input.
    const Outcome empty = decode(a.get(), "b", "");
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.error, "Decoding error");
    EXPECT_EQ(empty.sourceFile, "xp_encdec.cpp");
    EXPECT_EQ(empty.sourceFunction, "xp_decodestr2p");
}

TEST_F(EncDecSql, SenderAndReceiverDecryptOthersCannot)
{
    Connection a = as("a");
    const auto cipher = encode(a.get(), "b", "hello, world");
    // Equal to the frozen value only while the default piece and both verifiers stay as set above.
    EXPECT_EQ(cipher, kFrozenAtoB);
    EXPECT_EQ(encode(a.get(), "b", "hello, world"), cipher) << "equal inputs give equal outputs";
    EXPECT_EQ(decode(a.get(), "b", cipher).first(), "hello, world");
    Connection b = as("b");
    EXPECT_EQ(decode(b.get(), "a", cipher).first(), "hello, world");
    Connection c = as("c");
    // c is neither sender nor receiver, so neither pairing decodes.
    for (const char* other : {"a", "b"}) {
        const Outcome o = decode(c.get(), other, cipher);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, "Decoding error");
    }
}

TEST_F(EncDecSql, RolesWithoutPasswordOrUnknownAndQuotedNames)
{
    Connection d = as("d");
    // d has no password, and neither has the role named "nobody", which does not exist; d can
    // still decode what it encoded for either.
    for (const char* other : {"nobody", "a"}) {
        const auto cipher = encode(d.get(), other, "from d");
        EXPECT_EQ(decode(d.get(), other, cipher).first(), "from d") << other;
    }
    Connection a = as("a");
    const auto toOneil = encode(a.get(), "o'neil", "it's for you");
    Connection oneil = as("o'neil");
    EXPECT_EQ(decode(oneil.get(), "a", toOneil).first(), "it's for you");
    // Doubling the quote names another role, so the pairing no longer matches.
    EXPECT_FALSE(decode(a.get(), "o''neil", toOneil).ok) << "the name is matched exactly";

    // a cannot read pg_authid itself, yet the calls above matched roles by their stored verifiers.
    const Outcome direct = run(a.get(), "select rolpassword from pg_authid");
    EXPECT_FALSE(direct.ok);
    EXPECT_EQ(direct.error, "permission denied for table pg_authid");
}

TEST_F(EncDecSql, RoleNameIsNeverSql)
{
    Connection a = as("a");
    // With this off, a backslash before a quote would end a literal if the name were pasted into
    // SQL text, and the drop would run.
    exec(a.get(), "set standard_conforming_strings = off");
    const std::string name = "\\' ; drop table dbo.victim; --";
    const auto cipher = encode(a.get(), name, "data");
    ASSERT_TRUE(cipher);
    EXPECT_EQ(decode(a.get(), name, cipher).first(), "data");
    Connection admin = PgCluster::instance().connect();
    EXPECT_EQ(scalar(admin.get(), "select count(*) from pg_tables where schemaname = 'dbo' and tablename = 'victim'"),
              "1");
}

TEST_F(EncDecSql, KeyPieceFromTheConfiguration)
{
    Connection a = as("a");
    setPiece("0a0b0c0d");
    const auto cipher = encode(a.get(), "b", "hello, world");
    ASSERT_TRUE(cipher);
    EXPECT_NE(cipher, kFrozenAtoB);
    EXPECT_EQ(decode(a.get(), "b", cipher).first(), "hello, world");

    // An empty piece brings back the default: the frozen ciphertext returns, and text made under
    // the old piece no longer decodes.
    setPiece("");
    EXPECT_EQ(encode(a.get(), "b", "hello, world"), kFrozenAtoB);
    EXPECT_FALSE(decode(a.get(), "b", cipher).ok) << "decrypts only under its own piece";

    // A piece that is not hex makes both encoding and decoding fail.
    setPiece("not-hex!");
    const Outcome malformed = run(a.get(), "select xp_encodestr2p('b', 'x')");
    EXPECT_FALSE(malformed.ok);
    EXPECT_EQ(malformed.error, "Encoding error");
    EXPECT_EQ(decode(a.get(), "b", kFrozenAtoB).error, "Decoding error");
}

} // namespace
