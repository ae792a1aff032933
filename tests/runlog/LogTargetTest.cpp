#include "runlog/LogTarget.h"

#include <gtest/gtest.h>

#include "runlog/IsoTime.h"

namespace vantrel {
namespace {

TEST(LogTargetTest, PasswordsAreNeverShownAndTlsGoesToTheDriver) {
    for (const auto& [text, shown] : std::vector<std::pair<std::string, std::string>>{
             {"postgresql://ann:s3cr:et@db/trace", "postgresql://ann@db/trace"},
             {"postgres://ann:p%40ss@10.0.0.7:5433/t?host=/x",
              "postgres://ann@10.0.0.7:5433/t?host=/x"},
             {"postgresql://ann@db/trace", "postgresql://ann@db/trace"},
             {"/var/lib/station:1.db", "/var/lib/station:1.db"},
         }) {
        EXPECT_EQ(ShownLogTarget(text), shown);
    }
    const auto parsed =
        ParseLogTarget("postgresql://ann@db/t?sslmode=verify-full&sslrootcert=/ca.pem");
    const auto& pg = std::get<PostgresTarget>(std::get<LogTarget>(parsed));
    EXPECT_EQ(pg.sslMode, "verify-full");
    EXPECT_EQ(pg.sslRootCert, "/ca.pem");
}

TEST(LogTargetTest, PostgresAddressesAndFilePaths) {
    struct Case {
        std::string text;
        std::string user, host, database;
        int port;
    };
    for (const Case& c : std::vector<Case>{
             {"postgresql://ann@db.line:5433/trace", "ann", "db.line", "trace", 5433},
             {"postgres://ann:pw@10.0.0.7/trace", "ann", "10.0.0.7", "trace", 5432},
             {"postgresql://ann@/trace?host=/run/pg", "ann", "/run/pg", "trace", 5432},
             {"postgresql:///trace", "", "localhost", "trace", 5432},
         }) {
        const auto parsed = ParseLogTarget(c.text);
        ASSERT_TRUE(std::holds_alternative<LogTarget>(parsed)) << c.text;
        const auto* pg = std::get_if<PostgresTarget>(&std::get<LogTarget>(parsed));
        ASSERT_NE(pg, nullptr) << c.text;
        EXPECT_EQ(pg->user, c.user) << c.text;
        EXPECT_EQ(pg->host, c.host) << c.text;
        EXPECT_EQ(pg->database, c.database) << c.text;
        EXPECT_EQ(pg->port, c.port) << c.text;
    }
    const auto file = ParseLogTarget("logs/station.db");
    EXPECT_EQ(std::get<SqliteTarget>(std::get<LogTarget>(file)).path, "logs/station.db");
    for (const char* bad : {"postgresql://ann@host", "postgresql://ann@host/a/b", ""}) {
        EXPECT_TRUE(std::holds_alternative<LogTargetError>(ParseLogTarget(bad))) << bad;
    }
}

TEST(IsoTimeTest, MomentsBecomeSortableUtcTexts) {
    EXPECT_EQ(IsoUtc(std::chrono::system_clock::time_point(std::chrono::milliseconds(1500))),
              "1970-01-01T00:00:01.500Z");
    for (const auto& [given, expected] : std::vector<std::pair<std::string, std::string>>{
             {"2024-05-31", "2024-05-31T00:00:00.000Z"},
             {"2024-05-31T14:00Z", "2024-05-31T14:00:00.000Z"},
             {"2024-05-31T14:00:05", "2024-05-31T14:00:05.000Z"},
             {"2024-05-31T16:00:00+02:00", "2024-05-31T14:00:00.000Z"},
         }) {
        EXPECT_EQ(ParseIsoMoment(given), expected) << given;
    }
    for (const char* bad : {"31.05.2024", "2024-13-01", "yesterday", ""}) {
        EXPECT_EQ(ParseIsoMoment(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace vantrel
