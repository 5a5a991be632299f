// The SQLite object layer against real database files in a temporary folder.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <string>

#include "StoreTestSupport.h"
#include "store/CppSQLite3DB.h"
#include "support/TempDir.h"

namespace {

using testsupport::TempDir;

// Runs `action` and returns the exception it throws; fails the test when it throws none.
template <typename Action>
CppSQLite3Exception Thrown(Action action) {
    // Only CppSQLite3Exception is caught; an exception of another type passes through to the test
    // framework. The exception is returned by value, so callers can read its message after the
    // handler has ended.
    try {
        action();
    } catch (const CppSQLite3Exception& e) {
        return e;
    }
    // ADD_FAILURE records the failure and carries on. FAIL would not compile here, because it
    // returns without a value.
    ADD_FAILURE() << "no CppSQLite3Exception thrown";
    // No code or message expected in these tests matches this placeholder, so the caller's own
    // checks fail as well.
    return CppSQLite3Exception(-12345, "none thrown");
}

class CppSQLite3Test : public ::testing::Test {
protected:
    // Runs before each test, so each one starts with an empty four-column table in a new file. The
    // capital letter in Value matters to the test of case-sensitive names.
    void SetUp() override {
        db.open(file().c_str());
        db.execDML("create table t(id integer primary key, name text, Value text, n integer);");
    }
    std::string file() const { return (dir.path() / "layer.db").string(); }

    // Declared before db on purpose: members are destroyed in reverse order, so the connection
    // object goes before the folder that holds its file.
    TempDir dir;
    CppSQLite3DB db;
};

TEST(CppSQLite3ExceptionTest, MessageIsNameCodeAndDetail) {
    EXPECT_STREQ(CppSQLite3Exception(CPPSQLITE_ERROR, "Database not open").errorMessage(),
                 "CPPSQLITE_ERROR[1000]: Database not open");
    EXPECT_STREQ(CppSQLite3Exception(26, "file is encrypted or is not a database").errorMessage(),
                 "UNKNOWN_ERROR[26]: file is encrypted or is not a database");
    // A null detail is allowed and leaves nothing after the colon and space.
    EXPECT_STREQ(CppSQLite3Exception(5, nullptr).errorMessage(), "SQLITE_BUSY[5]: ");
    // The engine's newer wording for code 26 is reported in the older one.
    EXPECT_STREQ(CppSQLite3Exception(26, "file is not a database").errorMessage(),
                 "UNKNOWN_ERROR[26]: file is encrypted or is not a database");
    EXPECT_EQ(CppSQLite3Exception(19, "x").errorCode(), 19);
}

TEST(CppSQLite3ExceptionTest, CodeNames) {
    // Codes 26, 27 and 28 have names in SQLite but are reported here as unknown.
    // SQLITE_BUSY_TIMEOUT is an extended code, 5 + 3 * 256 = 773; it must not be reduced to its
    // low byte, which would give SQLITE_BUSY.
    const struct {
        int code;
        const char* name;
    } cases[] = {{0, "SQLITE_OK"},
                 {1, "SQLITE_ERROR"},
                 {5, "SQLITE_BUSY"},
                 {11, "SQLITE_CORRUPT"},
                 {14, "SQLITE_CANTOPEN"},
                 {21, "SQLITE_MISUSE"},
                 {23, "SQLITE_AUTH"},
                 {25, "SQLITE_RANGE"},
                 {26, "UNKNOWN_ERROR"},
                 {27, "UNKNOWN_ERROR"},
                 {28, "UNKNOWN_ERROR"},
                 {100, "SQLITE_ROW"},
                 {101, "SQLITE_DONE"},
                 {1000, "CPPSQLITE_ERROR"},
                 {1001, "UNKNOWN_ERROR"},
                 {-1, "UNKNOWN_ERROR"},
                 {SQLITE_BUSY_TIMEOUT, "UNKNOWN_ERROR"}};
    for (const auto& c : cases) EXPECT_STREQ(CppSQLite3Exception::errorCodeAsString(c.code), c.name) << c.code;
}

TEST(CppSQLite3ExceptionTest, SqliteDetailIsReleasedAndCopiesAreIndependent) {
    // The detail comes from SQLite's allocator; the leak checker sees it if it is not freed.
    char* detail = sqlite3_mprintf("%s", "near \"x\": syntax error");
    // The third argument hands the sqlite3_mprintf buffer over to the exception, so the test must
    // not free it as well.
    auto original = std::make_unique<CppSQLite3Exception>(1, detail, true);
    CppSQLite3Exception copy(*original);
    // Starts with a message of its own, so the assignment below has to replace existing text and
    // not just fill an empty object.
    CppSQLite3Exception assigned(7, "other");
    assigned = *original;
    const std::string expected = "SQLITE_ERROR[1]: near \"x\": syntax error";
    // Both sides are char pointers, so this compares addresses: the copy must have its own buffer.
    // The later comparisons with a std::string compare the text.
    EXPECT_NE(copy.errorMessage(), original->errorMessage());
    // Destroying the original before the messages are read shows that neither copy points into it.
    original.reset();
    EXPECT_EQ(copy.errorMessage(), expected);
    EXPECT_EQ(assigned.errorMessage(), expected);
    EXPECT_EQ(assigned.errorCode(), 1);
}

TEST_F(CppSQLite3Test, ExecDmlCountsChangedRows) {
    EXPECT_EQ(db.execDML("insert into t(name) values('a');"), 1);
    // Two rows are inserted but the result is 1, because SQLite's change count covers only the
    // last statement that changed rows. The table now holds three rows, which is what the next
    // update counts.
    EXPECT_EQ(db.execDML("insert into t(name) values('b'); insert into t(name) values('c');"), 1);
    EXPECT_EQ(db.execDML("update t set n = 1;"), 3);
    EXPECT_EQ(db.execDML("update t set n = 2 where name = 'none';"), 0);
    EXPECT_EQ(db.execDML("delete from t where name in ('a','b');"), 2);
}

TEST_F(CppSQLite3Test, CreateTableRightAfterOpenCountsNothing) {
    // A new connection is needed: CREATE TABLE leaves SQLite's change count as it was, and only a
    // connection without earlier changes is known to start from 0.
    CppSQLite3DB fresh;
    fresh.open((dir.path() / "fresh.db").string().c_str());
    EXPECT_EQ(fresh.execDML("create table x(a);"), 0);
}

TEST_F(CppSQLite3Test, ExecDmlErrorCarriesSqliteText) {
    const CppSQLite3Exception e = Thrown([&] { db.execDML("insert into nosuch values(1);"); });
    EXPECT_EQ(e.errorCode(), SQLITE_ERROR);
    EXPECT_STREQ(e.errorMessage(), "SQLITE_ERROR[1]: no such table: nosuch");
}

TEST_F(CppSQLite3Test, QueryReadsRowsByCaseSensitiveNames) {
    // The second row leaves Value and n unset, which gives the NULL columns checked below.
    db.execDML("insert into t(name, Value) values('one', 'v1'); insert into t(name) values('two');");
    CppSQLite3Query query = db.execQuery("select name, Value, n from t order by id;");
    EXPECT_EQ(query.numFields(), 3);
    ASSERT_FALSE(query.eof());
    EXPECT_EQ(query.fieldIndex("Value"), 1);
    EXPECT_STREQ(query.fieldValue("name"), "one");
    EXPECT_STREQ(query.fieldValue("Value"), "v1");
    // An SQL NULL is returned as a null pointer, not as empty text, so callers must test for it
    // before using the value as a string.
    EXPECT_EQ(query.fieldValue("n"), nullptr);
    // The first two names differ from real columns only in case, unlike SQL itself, where column
    // names ignore case.
    for (const char* wrong : {"value", "NAME", "", "nosuch"}) {
        const CppSQLite3Exception e = Thrown([&] { query.fieldIndex(wrong); });
        EXPECT_STREQ(e.errorMessage(), "CPPSQLITE_ERROR[1000]: Invalid field name requested") << wrong;
    }
    EXPECT_STREQ(Thrown([&] { query.fieldValue(nullptr); }).errorMessage(),
                 "CPPSQLITE_ERROR[1000]: Invalid field name requested");
    query.nextRow();
    ASSERT_FALSE(query.eof());
    EXPECT_STREQ(query.fieldValue("name"), "two");
    EXPECT_EQ(query.fieldValue("Value"), nullptr);
    // Moving past the last row is not an error; it only makes eof() true.
    query.nextRow();
    EXPECT_TRUE(query.eof());
}

TEST_F(CppSQLite3Test, EmptyResultIsAtItsEndAtOnce) {
    CppSQLite3Query query = db.execQuery("select * from t;");
    EXPECT_TRUE(query.eof());
    // The column count comes from the statement, so it is available without a row.
    EXPECT_EQ(query.numFields(), 4);
    // A scalar query needs at least one row. None at all is an error, while a row holding NULL is
    // not, as ScalarQueries shows.
    EXPECT_STREQ(Thrown([&] { db.execScalar("select n from t;"); }).errorMessage(),
                 "CPPSQLITE_ERROR[1000]: Invalid scalar query");
}

TEST_F(CppSQLite3Test, ScalarQueries) {
    db.execDML("insert into t(n) values(7); insert into t(n) values(NULL); insert into t(n) values(9);");
    EXPECT_EQ(db.execScalar("select count(*) from t;"), 3);
    // The row exists but its value is NULL, which is read as 0. Callers cannot tell it from a
    // stored 0.
    EXPECT_EQ(db.execScalar("select n from t where n is null;"), 0);
    // An aggregate without GROUP BY returns one row even when nothing matches. max() is NULL
    // there, so the result is 0 and no exception is thrown.
    EXPECT_EQ(db.execScalar("select max(n) from t where n > 100;"), 0);
    // sum() skips the NULL: 7 + 9 = 16.
    EXPECT_EQ(db.execScalar("select sum(n) from t;"), 16);
}

TEST_F(CppSQLite3Test, TextWithoutStatementGivesQueryWithoutStatement) {
    for (const char* sql : {"", "   ", "-- only a comment"}) {
        // SQLite accepts text without a statement and gives back a null statement, so execQuery
        // does not throw. The error appears at the first use of the query, whereas execScalar
        // below throws at once because it reads the result itself.
        CppSQLite3Query query = db.execQuery(sql);
        EXPECT_STREQ(Thrown([&] { query.eof(); }).errorMessage(),
                     "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
        EXPECT_STREQ(Thrown([&] { db.execScalar(sql); }).errorMessage(),
                     "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    }
}

TEST_F(CppSQLite3Test, TableExists) {
    EXPECT_TRUE(db.tableExists("t"));
    EXPECT_FALSE(db.tableExists("T2"));
    // If the name were pasted into the SQL text as it is, its quotes would end the string early
    // and make the condition true for every row.
    EXPECT_FALSE(db.tableExists("t' or '1'='1"));
}

TEST_F(CppSQLite3Test, PrepareErrorIsThrown) {
    const CppSQLite3Exception e = Thrown([&] { db.execQuery("select nosuch from t;"); });
    EXPECT_EQ(e.errorCode(), SQLITE_ERROR);
    EXPECT_STREQ(e.errorMessage(), "SQLITE_ERROR[1]: no such column: nosuch");
}

// abs() of the smallest integer fails at run time, so a row can be made to fail while stepping.
TEST_F(CppSQLite3Test, FailingFirstStepIsThrownAndFinalized) {
    // The largest 64-bit integer is 9223372036854775807, one less than the absolute value of this
    // number, so abs() cannot return a result.
    db.execDML("insert into t(n) values(-9223372036854775808);");
    // execQuery runs the first step itself, so the error comes out of this call and the caller
    // never receives a query to finalize.
    const CppSQLite3Exception e = Thrown([&] { db.execQuery("select abs(n) from t;"); });
    EXPECT_STREQ(e.errorMessage(), "SQLITE_ERROR[1]: integer overflow");
    db.close();  // nothing left unfinalized
    EXPECT_FALSE(db.isOpen());
}

TEST_F(CppSQLite3Test, FailingLaterStepLeavesQueryWithoutStatement) {
    db.execDML("insert into t(id, n) values(1, 5); insert into t(id, n) values(2, -9223372036854775808);");
    // Ordering by id puts the good row first, so execQuery succeeds and only nextRow meets the
    // overflow.
    CppSQLite3Query query = db.execQuery("select abs(n) as a from t order by id;");
    EXPECT_STREQ(query.fieldValue("a"), "5");
    const CppSQLite3Exception e = Thrown([&] { query.nextRow(); });
    EXPECT_STREQ(e.errorMessage(), "SQLITE_ERROR[1]: integer overflow");
    // The query object outlives the failure but can no longer be read; even eof() throws, so a
    // loop must not go on after catching the error.
    EXPECT_STREQ(Thrown([&] { query.eof(); }).errorMessage(), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    db.close();  // the failed step finalized the statement
}

TEST_F(CppSQLite3Test, ClosedObjectRefusesEveryOperation) {
    CppSQLite3DB closed;
    const char* expected = "CPPSQLITE_ERROR[1000]: Database not open";
    EXPECT_STREQ(Thrown([&] { closed.execDML("create table x(a);"); }).errorMessage(), expected);
    EXPECT_STREQ(Thrown([&] { closed.execQuery("select 1;"); }).errorMessage(), expected);
    EXPECT_STREQ(Thrown([&] { closed.execScalar("select 1;"); }).errorMessage(), expected);
    EXPECT_STREQ(Thrown([&] { closed.tableExists("t"); }).errorMessage(), expected);
    EXPECT_EQ(Thrown([&] { closed.execDML("select 1;"); }).errorCode(), CPPSQLITE_ERROR);
    // Keying and closing a closed object do nothing.
    const char key[] = "0123456789abcdef0123456789abcdef";
    EXPECT_NO_THROW(closed.key(key, 32));
    EXPECT_NO_THROW(closed.rekey(key, 32));
    EXPECT_NO_THROW(closed.close());

    db.close();
    // After close() the object behaves like one that was never opened.
    EXPECT_STREQ(Thrown([&] { db.execDML("insert into t(n) values(1);"); }).errorMessage(), expected);
}

TEST_F(CppSQLite3Test, CloseWithUnfinalizedQueryFailsAndKeepsConnection) {
    db.execDML("insert into t(n) values(1); insert into t(n) values(2);");
    {
        // The query lives in an inner scope: while it exists its statement keeps the connection
        // from closing, and its destruction at the closing brace is what lets the later close()
        // succeed.
        CppSQLite3Query query = db.execQuery("select n from t;");
        const CppSQLite3Exception e = Thrown([&] { db.close(); });
        EXPECT_STREQ(e.errorMessage(), "CPPSQLITE_ERROR[1000]: Unable to close database");
        EXPECT_TRUE(db.isOpen());
        // The failed close leaves a working connection, not a half-closed one.
        EXPECT_EQ(db.execScalar("select count(*) from t;"), 2);
    }
    EXPECT_NO_THROW(db.close());
    EXPECT_FALSE(db.isOpen());
}

TEST_F(CppSQLite3Test, CopyingAQueryTransfersIt) {
    db.execDML("insert into t(name) values('a'); insert into t(name) values('b');");
    // Held by pointer so that the source can be destroyed while the copy is still in use.
    auto source = std::make_unique<CppSQLite3Query>(db.execQuery("select name from t order by id;"));
    // The statement moves to the copy together with its current row, so reading goes on at 'a'.
    // The object copied from is left without a statement, although the syntax looks like an
    // ordinary copy.
    CppSQLite3Query copy(*source);
    EXPECT_STREQ(Thrown([&] { source->eof(); }).errorMessage(), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    source.reset();  // finalizes nothing: the copy still reads
    EXPECT_STREQ(copy.fieldValue("name"), "a");
    CppSQLite3Query assigned;
    assigned = copy;
    EXPECT_STREQ(Thrown([&] { copy.numFields(); }).errorMessage(),
                 "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    assigned.nextRow();
    EXPECT_STREQ(assigned.fieldValue("name"), "b");
    // Only `assigned` holds the statement now, so the connection cannot close yet.
    EXPECT_EQ(Thrown([&] { db.close(); }).errorCode(), CPPSQLITE_ERROR);
    // Releasing the statement by hand has the same effect as destroying the query, so the
    // connection can close while the object still exists.
    assigned.finalize();
    EXPECT_NO_THROW(db.close());
}

TEST_F(CppSQLite3Test, EveryConnectionIsSetUp) {
    // The value is in milliseconds: a locked database is retried for up to one minute before
    // SQLITE_BUSY is reported.
    EXPECT_EQ(db.execScalar("PRAGMA busy_timeout;"), 60000);
    // With this setting on, SQLite overwrites deleted content with zeros.
    EXPECT_EQ(db.execScalar("PRAGMA secure_delete;"), 1);
    EXPECT_EQ(db.execScalar("PRAGMA temp_store;"), 2);  // MEMORY
}

TEST_F(CppSQLite3Test, OpenFailureIsThrown) {
    CppSQLite3DB other;
    // SQLite creates a missing file but not a missing folder, so this path cannot be opened.
    const std::string path = (dir.path() / "missing" / "x.db").string();
    const CppSQLite3Exception e = Thrown([&] { other.open(path.c_str()); });
    EXPECT_EQ(e.errorCode(), SQLITE_CANTOPEN);
    EXPECT_STREQ(e.errorMessage(), "SQLITE_CANTOPEN[14]: unable to open database file");
    // Closing after a failed open must not throw, so callers can clean up without checking how far
    // open() got.
    EXPECT_NO_THROW(other.close());
}

// Keys with zero bytes inside: the layer must hand the codec the length, not a C string.
const std::string kKeyA("pass\0word-A-0123456789abcdefghij", 32);
// The length is given because a string built from the bare literal would end at the zero byte.
// Both keys begin with the same four characters before that byte, so a layer that cut them there
// would treat them as equal, and the wrong-key case below would wrongly succeed.
const std::string kKeyB("pass\0word-B-0123456789abcdefghij", 32);

TEST_F(CppSQLite3Test, KeyedFileIsEncryptedAndNeedsItsKey) {
    const std::string path = (dir.path() / "keyed.db").string();
    {
        CppSQLite3DB keyed;
        keyed.open(path.c_str());
        // rekey on a new, empty database sets the key before the first table is written, so the
        // content is encrypted from the start.
        keyed.rekey(kKeyA.data(), static_cast<int>(kKeyA.size()));
        keyed.execDML("create table k(v text); insert into k values('secret value');");
    }
    // The file is read after the scope above has ended and its connection object is gone.
    const std::string bytes = testsupport::ReadFileBytes(path);
    EXPECT_NE(bytes.substr(0, 16), storetest::kSqliteHeader);
    EXPECT_EQ(bytes.find("secret value"), std::string::npos);

    {
        CppSQLite3DB reader;
        reader.open(path.c_str());
        // The key is set after open and before the first statement, since that statement already
        // has to read encrypted pages.
        reader.key(kKeyA.data(), static_cast<int>(kKeyA.size()));
        CppSQLite3Query query = reader.execQuery("select v from k;");
        EXPECT_STREQ(query.fieldValue("v"), "secret value");
    }
    // Tries the wrong key and then no key at all. The cast gives both list elements the same type,
    // which the loop needs to deduce one.
    for (const std::string* key : {&kKeyB, static_cast<const std::string*>(nullptr)}) {
        CppSQLite3DB reader;
        reader.open(path.c_str());
        if (key != nullptr) {
            // Setting a wrong key raises no error, because nothing has been checked against the
            // file yet; the first query below reports it.
            EXPECT_NO_THROW(reader.key(key->data(), static_cast<int>(key->size())));
        }
        const CppSQLite3Exception e = Thrown([&] { reader.execQuery("select v from k;"); });
        EXPECT_EQ(e.errorCode(), SQLITE_NOTADB);
        EXPECT_STREQ(e.errorMessage(), "UNKNOWN_ERROR[26]: file is encrypted or is not a database");
    }
}

TEST_F(CppSQLite3Test, PlainFileKeyedLaterIsUnreadable) {
    db.execDML("insert into t(name) values('plain');");
    db.close();
    CppSQLite3DB reader;
    reader.open(file().c_str());
    // As with a wrong key, the call itself succeeds. The plain pages are then treated as
    // encrypted, and the first read finds no valid database.
    reader.key(kKeyA.data(), static_cast<int>(kKeyA.size()));
    EXPECT_EQ(Thrown([&] { reader.execScalar("select count(*) from t;"); }).errorCode(), SQLITE_NOTADB);
}

}  // namespace
