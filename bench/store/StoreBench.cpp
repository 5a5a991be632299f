// Measures the keyed statistics store against a plain one in the same run and prints ratios:
// OpenDB on an existing file, hit inserts through the store, and (without the diagnostic log
// that a plain store implies) the same work through the SQLite object layer alone.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "store/CppSQLite3DB.h"
#include "store/DbPassword.h"
#include "store/PasswordSettings.h"
#include "store/zr_StatisticDB.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSettings =
    "password_seed = A3E71C05-92FB-7E\n"
    "password_key = 3b1c790a5ef4c9a2cd122e73e1667207\n"
    "password_iv = q7Lm-Vx2R-8kTz-N\n";

double SecondsOf(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

HitStatis MakeHit(int i) {
    HitStatis hit;
    hit.action_id = "action-" + std::to_string(i);
    hit.number = "1";
    hit.value = "value";
    hit.uuid = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
    hit.mac = "00-1A-2B-3C-4D-5E";
    hit.version = "1.0.0.1";
    hit.channel = "channel";
    hit.product_name = "Tallybook";
    hit.user_id = "user";
    return hit;
}

struct StoreFigures {
    double openSeconds = 0;    // mean OpenDB on an existing file
    double insertSeconds = 0;  // mean InstallStatisOperationTable
};

// One data folder; `debug` puts log.lib in place (plain file, diagnostic log on).
StoreFigures MeasureStore(const std::filesystem::path& root, bool debug, int opens, int inserts) {
    testsupport::ScopedDataRoot data(root);
    if (debug) data.EnableLog();
    StoreFigures figures;
    // First open creates the file; it is not measured.
    if (!zr_StatisticDB::GetInstance()->OpenDB()) std::fprintf(stderr, "store did not open\n");
    zr_StatisticDB::ReleaseInstance();
    figures.openSeconds = SecondsOf([&] {
                              for (int i = 0; i < opens; ++i) {
                                  zr_StatisticDB::GetInstance()->OpenDB();
                                  zr_StatisticDB::ReleaseInstance();
                              }
                          }) /
                          opens;
    zr_StatisticDB::GetInstance()->OpenDB();
    int stored = 0;
    figures.insertSeconds = SecondsOf([&] {
                                for (int i = 0; i < inserts; ++i)
                                    stored += zr_StatisticDB::GetInstance()->InstallStatisOperationTable(MakeHit(i));
                            }) /
                            inserts;
    zr_StatisticDB::ReleaseInstance();
    if (stored != inserts) std::fprintf(stderr, "only %d of %d inserts stored\n", stored, inserts);
    return figures;
}

struct LayerFigures {
    double openSeconds = 0;   // open + key + first read of an existing file
    double insertSeconds = 0; // per row, all rows in one transaction
};

LayerFigures MeasureLayer(const std::filesystem::path& file, const std::vector<unsigned char>* password, int opens,
                          int rows) {
    const auto openDb = [&](CppSQLite3DB& db) {
        db.open(file.string().c_str());
        if (password != nullptr) db.key(password->data(), static_cast<int>(password->size()));
    };
    {
        CppSQLite3DB db;
        db.open(file.string().c_str());
        if (password != nullptr) db.rekey(password->data(), static_cast<int>(password->size()));
        db.execDML("create table if not exists t(a text, b text, c text);");
    }
    LayerFigures figures;
    figures.openSeconds = SecondsOf([&] {
                              for (int i = 0; i < opens; ++i) {
                                  CppSQLite3DB db;
                                  openDb(db);
                                  db.tableExists("t");
                              }
                          }) /
                          opens;
    CppSQLite3DB db;
    openDb(db);
    figures.insertSeconds = SecondsOf([&] {
                                db.execDML("begin;");
                                for (int i = 0; i < rows; ++i) {
                                    const HitStatis hit = MakeHit(i);
                                    db.execDML(("insert into t values('" + hit.action_id + "','" + hit.uuid + "','" +
                                                hit.mac + "');")
                                                   .c_str());
                                }
                                db.execDML("commit;");
                            }) /
                            rows;
    return figures;
}

void PrintRow(const char* what, double keyed, double plain, const char* unit, double scale) {
    std::printf("%-48s keyed %10.3f %s   plain %10.3f %s   keyed/plain %6.2f\n", what, keyed * scale, unit,
                plain * scale, unit, keyed / plain);
}

}  // namespace

int main() {
    testsupport::TempDir dir;
    const auto settings = dir.path() / "tallybook.conf";
    testsupport::WriteFileBytes(settings, kSettings);
    testsupport::ScopedEnv config("TALLYBOOK_CONFIG", settings.string());

    constexpr int kOpens = 50;
    constexpr int kInserts = 300;
    constexpr int kLayerOpens = 200;
    constexpr int kLayerRows = 20000;

    std::filesystem::create_directories(dir.path() / "keyed");
    std::filesystem::create_directories(dir.path() / "plain");
    const StoreFigures keyed = MeasureStore(dir.path() / "keyed", false, kOpens, kInserts);
    const StoreFigures plain = MeasureStore(dir.path() / "plain", true, kOpens, kInserts);

    std::vector<unsigned char> password;
    std::string error;
    if (!LoadDatabasePassword(password, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const LayerFigures layerKeyed = MeasureLayer(dir.path() / "layer-keyed.db", &password, kLayerOpens, kLayerRows);
    const LayerFigures layerPlain = MeasureLayer(dir.path() / "layer-plain.db", nullptr, kLayerOpens, kLayerRows);

    std::printf("store (plain = debug mode, diagnostic log on):\n");
    PrintRow("OpenDB on an existing file", keyed.openSeconds, plain.openSeconds, "ms", 1e3);
    PrintRow("InstallStatisOperationTable, one per transaction", keyed.insertSeconds, plain.insertSeconds, "ms", 1e3);
    std::printf("  inserts/s: keyed %.0f, plain %.0f\n", 1 / keyed.insertSeconds, 1 / plain.insertSeconds);
    std::printf("object layer (no log):\n");
    PrintRow("open + key + first read", layerKeyed.openSeconds, layerPlain.openSeconds, "ms", 1e3);
    PrintRow("insert, 20000 rows in one transaction", layerKeyed.insertSeconds, layerPlain.insertSeconds, "us", 1e6);
    return 0;
}
