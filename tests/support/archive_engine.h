#pragma once
// An archive of its own for one test, on either engine: a new SQLite file in a
// temporary folder, or a new database on the PostgreSQL test server that ctest
// starts (tests/support/pg_test_server.sh), dropped afterwards.

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace tolvrin::testing {

class ArchiveEngineTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (!Postgres()) {
            location_ = (folder_.Path() / "archive.sqlite").string();
            return;
        }
        const char* socket = std::getenv("TOLVRIN_TEST_PG_SOCKET");
        ASSERT_NE(socket, nullptr) << "run through ctest, which starts the PostgreSQL test server";
        socketDir_ = socket;
        static std::atomic<int> counter{0};
        database_ = "engine_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        Admin("CREATE DATABASE " + database_);
        location_ = "postgresql://tolvrin@/" + database_ + "?host=" + socketDir_;
    }
    void TearDown() override
    {
        if (!database_.empty()) Admin("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
    }

    bool Postgres() const { return GetParam() == "postgresql"; }

    // Runs a statement on the test server outside any archive.
    void Admin(const std::string& sql) const
    {
        PGconn* connection = PQconnectdb(("postgresql://tolvrin@/postgres?host=" + socketDir_).c_str());
        PGresult* result = PQexec(connection, sql.c_str());
        EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQresultErrorMessage(result);
        PQclear(result);
        PQfinish(connection);
    }

    TempDir folder_;
    std::string socketDir_;
    std::string database_;
    std::string location_;
};

#define TOLVRIN_ON_BOTH_ENGINES(Suite)                                                  \
    INSTANTIATE_TEST_SUITE_P(Engines, Suite, ::testing::Values("sqlite", "postgresql"), \
                             [](const auto& info) { return info.param; })

}  // namespace tolvrin::testing
