// The SQLite engine under the store, on every system (Debian's library on Linux, the engine
// compiled in on Windows): serialized threading and secure delete, which the store relies on.
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

TEST(SqliteEngine, IsSerializedAndDeletesSecurely) {
    EXPECT_EQ(sqlite3_threadsafe(), 1) << "serialized";
    EXPECT_EQ(sqlite3_compileoption_used("THREADSAFE=1"), 1);
    EXPECT_EQ(sqlite3_compileoption_used("SECURE_DELETE"), 1);
}

}  // namespace
