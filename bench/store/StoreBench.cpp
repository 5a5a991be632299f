// Measures the keyed statistics store against a plain one in the same run and prints ratios:
// OpenDB on an existing file and hit inserts through the store, then (without the diagnostic
// log that a plain store implies) open, bulk insert and full scan through the object layer.
// Keyed and plain alternate over several rounds; the best round of each is reported.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "store/CppSQLite3DB.h"
#include "store/PasswordSettings.h"
#include "store/zr_StatisticDB.h"
#include "support/SampleHit.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSettings =
    "password_seed = A3E71C05-92FB-7E\n"
    "password_key = 3b1c790a5ef4c9a2cd122e73e1667207\n"
    "password_iv = q7Lm-Vx2R-8kTz-N\n";

constexpr int kRounds = 5;
constexpr int kOpens = 40;
constexpr int kInserts = 100;
constexpr int kLayerOpens = 200;
constexpr int kLayerRows = 20000;

double SecondsOf(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best (smallest) per-operation times of one configuration over the rounds.
struct Figures {
    double open = 1e9;
    double insert = 1e9;
    double scanRow = 1e9;
    void Keep(const Figures& round) {
        open = std::min(open, round.open);
        insert = std::min(insert, round.insert);
        scanRow = std::min(scanRow, round.scanRow);
    }
};

// One round on the store in the data folder `root`; `debug` puts log.lib in place (plain file,
// diagnostic log on). The file exists already, so OpenDB takes the existing-file branch.
Figures StoreRound(const std::filesystem::path& root, bool debug) {
    testsupport::ScopedDataRoot data(root);
    if (debug) data.EnableLog();
    Figures round;
    round.open = SecondsOf([] {
                     for (int i = 0; i < kOpens; ++i) {
                         if (!zr_StatisticDB::GetInstance()->OpenDB()) std::fprintf(stderr, "OpenDB failed\n");
                         zr_StatisticDB::ReleaseInstance();
                     }
                 }) /
                 kOpens;
    round.insert = SecondsOf([] {
                       for (int i = 0; i < kInserts; ++i)
                           if (!zr_StatisticDB::GetInstance()->InstallStatisOperationTable(
                                   testsupport::SampleHit("action-" + std::to_string(i))))
                               std::fprintf(stderr, "insert failed\n");
                   }) /
                   kInserts;
    zr_StatisticDB::ReleaseInstance();
    return round;
}

void OpenLayer(CppSQLite3DB& db, const std::filesystem::path& file, const std::vector<unsigned char>* password) {
    db.open(file.string().c_str());
    if (password != nullptr) db.key(password->data(), static_cast<int>(password->size()));
}

// One round on a database file of its own through the object layer, without any log.
Figures LayerRound(const std::filesystem::path& file, const std::vector<unsigned char>* password) {
    std::filesystem::remove(file);
    {
        CppSQLite3DB db;
        db.open(file.string().c_str());
        if (password != nullptr) db.rekey(password->data(), static_cast<int>(password->size()));
        db.execDML("create table t(a text, b text, c text);");
    }
    Figures round;
    round.open = SecondsOf([&] {
                     for (int i = 0; i < kLayerOpens; ++i) {
                         CppSQLite3DB db;
                         OpenLayer(db, file, password);
                         db.tableExists("t");
                     }
                 }) /
                 kLayerOpens;
    CppSQLite3DB db;
    OpenLayer(db, file, password);
    round.insert = SecondsOf([&] {
                       db.execDML("begin;");
                       for (int i = 0; i < kLayerRows; ++i) {
                           const HitStatis hit = testsupport::SampleHit("action-" + std::to_string(i));
                           std::string sql = "insert into t values('";
                           sql.append(hit.action_id).append("','").append(hit.uuid);
                           sql.append("','").append(hit.mac).append("');");
                           db.execDML(sql.c_str());
                       }
                       db.execDML("commit;");
                   }) /
                   kLayerRows;
    db.close();
    // A fresh connection reads every page from the file (through the codec when keyed).
    CppSQLite3DB reader;
    OpenLayer(reader, file, password);
    int rows = 0;
    round.scanRow = SecondsOf([&] {
                        CppSQLite3Query query = reader.execQuery("select a, b, c from t;");
                        for (; !query.eof(); query.nextRow()) rows += query.fieldValue("a") != nullptr;
                    }) /
                    kLayerRows;
    if (rows != kLayerRows) std::fprintf(stderr, "scan read %d rows\n", rows);
    return round;
}

void PrintRow(const char* what, double keyed, double plain, const char* unit, double scale) {
    std::printf("  %-46s keyed %9.3f %s  plain %9.3f %s  keyed/plain %5.2f\n", what, keyed * scale, unit, plain * scale,
                unit, keyed / plain);
}

}  // namespace

int main() {
    testsupport::TempDir dir;
    const auto settings = dir.path() / "tallybook.conf";
    testsupport::WriteFileBytes(settings, kSettings);
    testsupport::ScopedEnv config("TALLYBOOK_CONFIG", settings.string());

    std::vector<unsigned char> password;
    std::string error;
    if (!LoadDatabasePassword(password, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const auto keyedRoot = dir.path() / "keyed";
    const auto plainRoot = dir.path() / "plain";
    for (const auto& root : {keyedRoot, plainRoot}) {
        std::filesystem::create_directories(root);
        testsupport::ScopedDataRoot data(root);
        if (root == plainRoot) data.EnableLog();
        if (!zr_StatisticDB::GetInstance()->OpenDB()) std::fprintf(stderr, "store could not be created\n");
        zr_StatisticDB::ReleaseInstance();
    }

    Figures storeKeyed, storePlain, layerKeyed, layerPlain;
    for (int round = 0; round < kRounds; ++round) {
        storeKeyed.Keep(StoreRound(keyedRoot, false));
        storePlain.Keep(StoreRound(plainRoot, true));
        layerKeyed.Keep(LayerRound(dir.path() / "layer-keyed.db", &password));
        layerPlain.Keep(LayerRound(dir.path() / "layer-plain.db", nullptr));
    }

    std::printf("best of %d rounds; store: plain means debug mode (log.lib, diagnostic log on)\n", kRounds);
    std::printf("store:\n");
    PrintRow("OpenDB on an existing file", storeKeyed.open, storePlain.open, "ms", 1e3);
    PrintRow("InstallStatisOperationTable (1 per transaction)", storeKeyed.insert, storePlain.insert, "ms", 1e3);
    std::printf("object layer, no log:\n");
    PrintRow("open + key + first read", layerKeyed.open, layerPlain.open, "ms", 1e3);
    PrintRow("insert, 20000 rows in one transaction, per row", layerKeyed.insert, layerPlain.insert, "us", 1e6);
    PrintRow("full scan of 20000 rows, per row", layerKeyed.scanRow, layerPlain.scanRow, "us", 1e6);
    return 0;
}
