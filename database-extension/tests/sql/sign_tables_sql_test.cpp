// Signature row readers and the table writers of the JSON service's answers,
// through the test hooks.
#include <gtest/gtest.h>

#include "pg_cluster.h"

using namespace qarn_test;

namespace {

const std::string kRid = "00112233-4455-6677-8899-aabbccddeeff";
const std::string kOther = "ffeeddcc-4455-6677-8899-aabbccddeeff";

class SignTablesSql : public ::testing::Test {
protected:
    std::optional<std::string> sign(const std::string& op, int id, const std::optional<std::string>& arg,
                                    const std::string& rid = kRid)
    {
        return scalar(conn.get(), "select qarn_t_sign($1, $2, $3::int4, $4)", {op, rid, std::to_string(id), arg});
    }
    std::optional<std::string> value(const std::string& sql) { return scalar(conn.get(), sql); }
    Connection conn = PgCluster::instance().connect();
};

TEST_F(SignTablesSql, ReadersAndWriters)
{
    exec(conn.get(), "insert into dbo.sys_sign(rid, id, siglink, text, signature, cert, hash, sigtype, encoding, "
                     "datatype, \"timestamp\") values "
                     "('" + kRid + "', 1, null, null, 's1', 'c1', null, 8, 1251, 1, 'ts'), "
                     "('" + kRid + "', null, 7, 't2', null, null, 'h2', null, null, null, null), "
                     "('" + kRid + "', 3, 4, 't3', 's3', 'c3', 'h3', 0, 0, 0, ''), "
                     "('" + kOther + "', 9, 9, 'x', 'x', 'x', 'x', 0, 0, 0, '')");

    // Line-protocol rows: NULL texts are absent, NULL numbers 0.
    EXPECT_EQ(sign("rows", 0, "select text, signature, id, siglink from dbo.SYS_SIGN where RID = '" + kRid + "'"),
              "<null>|s1|1|0;t2|<null>|0|7;t3|s3|3|4;");
    EXPECT_EQ(sign("rows", 0, "select text, signature, id, siglink from dbo.SYS_SIGN where false"), "");
    // JSON-service rows with every column, then with the absent-column terms.
    const std::string where = " from dbo.SYS_SIGN where RID = '" + kRid + "' and id = 1";
    EXPECT_EQ(sign("rows02", 0,
                   "select text, signature, id, siglink, coalesce(cert, ''),coalesce(hash, ''),coalesce(sigtype, 0), "
                   "coalesce(encoding, 0), coalesce(timestamp, '')" + where),
              "|s1|1|0|c1||8|1251|ts;");
    EXPECT_EQ(sign("rows02", 0, "select text, signature, id, siglink, '','',0,0, coalesce(timestamp, '')" + where),
              "|s1|1|0|||0|0|ts;");

    // Service parameters: NULL values left out by the query, the first row of a code wins.
    exec(conn.get(), "insert into dbo.sys_values values ('" + kRid + "', 'x', '1'), ('" + kRid + "', 'x', '2'), ('" +
                         kRid + "', 'y', null), ('" + kRid + "', 'a', '')");
    EXPECT_EQ(sign("params", 0,
                   "select code, varchar from dbo.SYS_VALUES where varchar is not null and RID = '" + kRid + "'"),
              "a=;x=1;");

    // Only signatures with a certificate row; every signature in full.
    exec(conn.get(), "insert into dbo.sys_certificate(rid, id_up) values ('" + kRid + "', 1), ('" + kRid + "', 3)");
    EXPECT_EQ(sign("signatures", 0, std::nullopt), "1|1|s1|c1;3|0|s3|c3;");
    EXPECT_EQ(sign("full", 0, std::nullopt), "1|0|1|s1|c1|||1251;0|7|0|||h2|t2|0;3|4|0|s3|c3|h3|t3|0;");

    // Writers: only column keys, upper case; lower-case keys name no column.
    EXPECT_EQ(sign("update_cert", 1, "ERROR=e1\nNOCOLUMN=x"), "ok");
    EXPECT_EQ(value("select error from dbo.sys_certificate where id_up = 1"), "e1");
    EXPECT_EQ(sign("update_cert", 1, "error=e2\nsubject=s"),
              "failed:Certificate's field list does not match dbo.SYS_CERTIFICATE column list");
    EXPECT_EQ(sign("update_sign", 3, "error=e2"), "failed:Signature's field list does not match dbo.SYS_SIGN column list");
    EXPECT_EQ(sign("update_sign", 3, "HTML=h\nSUBJECT=s"), "ok");
    EXPECT_EQ(value("select html || subject from dbo.sys_sign where id = 3"), "hs");

    // Error texts: the signature's cut to 500 bytes on a character boundary, the certificate's whole.
    std::string cyrillic;
    for (int i = 0; i < 300; ++i)
        cyrillic += "Ж";
    // 600 bytes whose 500th byte starts a character's second half.
    EXPECT_EQ(sign("error_sign", 3, "a" + cyrillic.substr(0, 598) + "b"), "ok");
    EXPECT_EQ(value("select octet_length(error) || ':' || length(error) from dbo.sys_sign where id = 3"), "499:250");
    EXPECT_EQ(sign("error_cert", 3, cyrillic), "ok");
    EXPECT_EQ(value("select octet_length(error) from dbo.sys_certificate where id_up = 3"), "600");

    // Features: one row per field, in name order.
    exec(conn.get(), "delete from dbo.sys_values");
    EXPECT_EQ(sign("features", 0, "B=2"), "ok");
    EXPECT_EQ(sign("features", 0, "b=1\nA=2"), "ok");
    EXPECT_EQ(value("select string_agg(code || '=' || varchar, ',' order by code, varchar) from dbo.sys_values "
                    "where rid = '" + kRid + "'"),
              "A=2,B=2,b=1");

    // Apostrophes and backslashes stored as given under either string setting.
    for (const char* setting : {"off", "on"}) {
        exec(conn.get(), std::string("set standard_conforming_strings = ") + setting);
        const std::string tricky = std::string("O'Brien \\x27 ") + setting;
        exec(conn.get(), "delete from dbo.sys_values");
        EXPECT_EQ(sign("features", 0, "K'=" + tricky), "ok");
        EXPECT_EQ(sign("update_cert", 3, "SUBJECT=" + tricky), "ok");
        EXPECT_EQ(sign("update_sign", 3, "ERROR=" + tricky), "ok");
        EXPECT_EQ(sign("error_cert", 1, tricky), "ok");
        EXPECT_EQ(value("select code || '|' || varchar from dbo.sys_values"), "K'|" + tricky);
        EXPECT_EQ(value("select subject from dbo.sys_certificate where id_up = 3"), tricky);
        EXPECT_EQ(value("select error from dbo.sys_sign where id = 3"), tricky);
        EXPECT_EQ(value("select error from dbo.sys_certificate where id_up = 1"), tricky);
    }

    // Without the certificate table nothing is written.
    exec(conn.get(), "drop table dbo.sys_certificate");
    EXPECT_EQ(sign("update_cert", 1, "ERROR=x"), "failed:dbo.SYS_CERTIFICATE table does not exist in the database");
    EXPECT_EQ(sign("error_cert", 1, "x"), "failed:dbo.SYS_CERTIFICATE table does not exist in the database");
}

} // namespace
