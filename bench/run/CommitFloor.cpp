// What no Tallybook run can go below: a process that loads the same shared libraries as the
// program and makes the two commits every uploading run makes (one row inserted, then deleted),
// on a plain store, with the engine's default durability, and does nothing else. Compared with
// the stock sqlite3 tool, it shows how much of a run's cost comes with its shape (its
// libraries and its second commit) rather than with its own work.
//
// Usage: commit_floor FILE   (FILE holds a table t(a, b)); exits 1 when a statement fails.
#include <sqlite3.h>

#include <cstdio>

namespace {

struct Connection {
    sqlite3* db = nullptr;
    ~Connection() { sqlite3_close(db); }
};

bool Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) std::fprintf(stderr, "commit_floor: %s\n", error ? error : sqlite3_errstr(rc));
    sqlite3_free(error);
    return rc == SQLITE_OK;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: commit_floor FILE\n");
        return 2;
    }
    Connection connection;
    if (sqlite3_open_v2(argv[1], &connection.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "commit_floor: cannot open %s\n", argv[1]);
        return 1;
    }
    const bool ok = Exec(connection.db, "insert into t(a,b) values('x','y')") &&
                    Exec(connection.db, "delete from t where rowid = last_insert_rowid()");
    return ok ? 0 : 1;
}
