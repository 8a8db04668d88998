#pragma once
// A fresh archive for each test on the engine the test parameter names:
// "sqlite" (a file in a temporary folder) or "postgresql" (a new database on the
// server that ctest starts, see pg_test_server.sh).

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace tolvrin::testing {

class ArchiveOnEachEngine : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (GetParam() == "sqlite") {
            location_ = (folder_.Path() / "archive.sqlite").string();
            return;
        }
        const char* socket = std::getenv("TOLVRIN_TEST_PG_SOCKET");
        ASSERT_TRUE(socket != nullptr && *socket != 0) << "run through ctest, which starts the PostgreSQL test server";
        socketDir_ = socket;
        static std::atomic<int> counter{0};
        database_ = "forward_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        ServerCommand("CREATE DATABASE " + database_);
        location_ = "postgresql://tolvrin@/" + database_ + "?host=" + socketDir_;
    }
    void TearDown() override
    {
        if (!database_.empty()) ServerCommand("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
    }

    void ServerCommand(const std::string& sql)
    {
        PGconn* connection = PQconnectdb(("postgresql://tolvrin@/postgres?host=" + socketDir_).c_str());
        ASSERT_EQ(PQstatus(connection), CONNECTION_OK) << PQerrorMessage(connection);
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

}  // namespace tolvrin::testing
