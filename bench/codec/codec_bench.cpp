// Measures the page codec against baselines taken in the same run and prints the ratios:
//  - EncryptPage / DecryptPage for 4096- and 1024-byte pages against two baselines over the
//    same buffers, both through OpenSSL's EVP interface: raw AES-128-CBC (one key set up once,
//    the IV reset per page), and the format's own floor: per page the two MD5 digests of the
//    page key and IV (and the four generator steps), a key schedule for that key and the CBC
//    pass, nothing cached from page to page. codec/floor is what our code adds to what the
//    format costs; codec/raw what the format and our code add to the bare cipher;
//  - inserting then reading 10,000 rows on a keyed against a plain database through the same
//    engine and VFS, in one transaction and in one transaction per row.
// Usage: codec_bench [folder for the database files [rounds of the one-per-row load]]
// (default: the system's temporary folder, one round; every round costs 20,000 synced commits;
// 0 leaves that load out)
#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "store/codec/CodecVfs.h"
#include "store/codec/PageTransform.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct RawCbc {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    explicit RawCbc(bool encrypt) {
        const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        const unsigned char iv[16] = {};
        EVP_CipherInit_ex2(ctx, cipher, key, iv, encrypt ? 1 : 0, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
    }
    ~RawCbc() {
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
    }
    void Page(unsigned char* data, int size, const unsigned char* iv) {
        int out = 0;
        EVP_CipherInit_ex2(ctx, nullptr, nullptr, iv, -1, nullptr);
        EVP_CipherUpdate(ctx, data, &out, data, size);
    }
};

// The least work the page format prescribes for one page (pages other than 1), with OpenSSL's
// fastest routines: the page key MD5(key, page, salt), the IV MD5 over four generator steps of
// the page number, a fresh key schedule and the CBC pass.
struct FormatFloor {
    EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    bool encrypt;
    explicit FormatFloor(bool encrypt) : encrypt(encrypt) {
        const unsigned char key[16] = {};
        EVP_CipherInit_ex2(ctx, cipher, key, key, encrypt ? 1 : 0, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
    }
    ~FormatFloor() {
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
        EVP_MD_CTX_free(digest);
        EVP_MD_free(md5);
    }
    void Md5(const unsigned char* data, size_t size, unsigned char* out) {
        EVP_DigestInit_ex2(digest, md5, nullptr);
        EVP_DigestUpdate(digest, data, size);
        EVP_DigestFinal_ex(digest, out, nullptr);
    }
    static void Put32(unsigned char* out, uint32_t value) {
        for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
    }
    void Page(const unsigned char* databaseKey, uint32_t page, unsigned char* data, int size) {
        unsigned char keyInput[24];
        std::memcpy(keyInput, databaseKey, 16);
        Put32(keyInput + 16, page);
        std::memcpy(keyInput + 20, "sAlT", 4);
        unsigned char pageKey[16];
        Md5(keyInput, sizeof keyInput, pageKey);
        unsigned char ivInput[16];
        int32_t z = static_cast<int32_t>(page + 1);
        for (int i = 0; i < 4; ++i) {
            const int32_t q = z / 52774;
            z = 40692 * (z - 52774 * q) - 3791 * q;
            if (z < 0) z += 2147483399;
            Put32(ivInput + 4 * i, static_cast<uint32_t>(z));
        }
        unsigned char iv[16];
        Md5(ivInput, sizeof ivInput, iv);
        int out = 0;
        EVP_CipherInit_ex2(ctx, nullptr, pageKey, iv, encrypt ? 1 : 0, nullptr);
        EVP_CipherUpdate(ctx, data, &out, data, size);
    }
};

void PageThroughput(int pageSize) {
    const int pages = (2 << 20) / pageSize;  // 2 MiB per pass: short passes are rarely disturbed
    std::vector<unsigned char> buffer(static_cast<size_t>(pages) * pageSize, 0x5a);
    codec::PageCodec state;
    state.encrypting = state.hasReadKey = state.hasWriteKey = true;
    for (size_t i = 0; i < state.readKey.size(); ++i) state.readKey[i] = static_cast<uint8_t>(i * 11);
    state.writeKey = state.readKey;
    const unsigned char iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    auto page = [&](int p) { return &buffer[static_cast<size_t>(p) * pageSize]; };
    RawCbc rawEncrypt(true);
    RawCbc rawDecrypt(false);
    FormatFloor floorEncrypt(true);
    FormatFloor floorDecrypt(false);
    double rawEnc = 1e30, codecEnc = 1e30, rawDec = 1e30, codecDec = 1e30, floorEnc = 1e30, floorDec = 1e30;
    for (int round = 0; round < 41; ++round) {  // alternate, so that all meet the same machine state
        rawEnc = std::min(rawEnc, Seconds([&] {
                              for (int p = 0; p < pages; ++p) rawEncrypt.Page(page(p), pageSize, iv);
                          }));
        floorEnc =
            std::min(floorEnc, Seconds([&] {
                         for (int p = 0; p < pages; ++p)
                             floorEncrypt.Page(state.writeKey.data(), static_cast<uint32_t>(p + 2), page(p), pageSize);
                     }));
        codecEnc = std::min(codecEnc, Seconds([&] {
                                for (int p = 0; p < pages; ++p)
                                    codec::EncryptPage(state, static_cast<uint32_t>(p + 2), page(p),
                                                       static_cast<size_t>(pageSize), state.writeKey);
                            }));
        rawDec = std::min(rawDec, Seconds([&] {
                              for (int p = 0; p < pages; ++p) rawDecrypt.Page(page(p), pageSize, iv);
                          }));
        floorDec =
            std::min(floorDec, Seconds([&] {
                         for (int p = 0; p < pages; ++p)
                             floorDecrypt.Page(state.readKey.data(), static_cast<uint32_t>(p + 2), page(p), pageSize);
                     }));
        codecDec = std::min(codecDec, Seconds([&] {
                                for (int p = 0; p < pages; ++p)
                                    codec::DecryptPage(state, static_cast<uint32_t>(p + 2), page(p),
                                                       static_cast<size_t>(pageSize));
                            }));
    }
    const double mib = static_cast<double>(buffer.size()) / (1 << 20);
    std::printf(
        "page %5d  encrypt: codec %7.1f MiB/s  floor %7.1f MiB/s  raw %7.1f MiB/s  "
        "codec/floor time %.2f  codec/raw time %.2f\n",
        pageSize, mib / codecEnc, mib / floorEnc, mib / rawEnc, codecEnc / floorEnc, codecEnc / rawEnc);
    std::printf(
        "page %5d  decrypt: codec %7.1f MiB/s  floor %7.1f MiB/s  raw %7.1f MiB/s  "
        "codec/floor time %.2f  codec/raw time %.2f\n",
        pageSize, mib / codecDec, mib / floorDec, mib / rawDec, codecDec / floorDec, codecDec / rawDec);
}

void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, error ? error : "?");
        sqlite3_free(error);
        std::exit(1);
    }
}

sqlite3* Open(const std::filesystem::path& path, bool keyed) {
    sqlite3* db = nullptr;
    if (OpenCodecConnection(path.string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) != SQLITE_OK)
        std::exit(1);
    static const char kPassword[32] = "0123456789abcdef0123456789abcde";
    if (keyed && sqlite3_key_v2(db, "main", kPassword, 32) != SQLITE_OK) std::exit(1);
    Exec(db, "PRAGMA temp_store=MEMORY");
    Exec(db, "PRAGMA secure_delete=ON");
    return db;
}

// Wall-clock and processor time of one piece of work; processor time leaves out the waits for
// the disk, which vary from run to run far more than the codec's own cost.
struct Timing {
    double wall = 1e30;
    double cpu = 1e30;
    void KeepBest(const Timing& other) {
        wall = std::min(wall, other.wall);
        cpu = std::min(cpu, other.cpu);
    }
};

Timing Measure(const std::function<void()>& work) {
    const std::clock_t cpuStart = std::clock();
    const double wall = Seconds(work);
    return {wall, static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC};
}

struct LoadTimes {
    Timing insert;
    Timing read;
};

LoadTimes Load(const std::filesystem::path& path, bool keyed, bool oneTransaction, int rows) {
    std::filesystem::remove(path);
    std::filesystem::remove(path.string() + "-journal");
    LoadTimes times;
    sqlite3* db = Open(path, keyed);
    Exec(db,
         "CREATE TABLE StatisOperationTable(id INTEGER PRIMARY KEY AUTOINCREMENT, create_time TEXT, "
         "action_id TEXT, uuid TEXT, mac TEXT, version TEXT, channel TEXT, product_name TEXT)");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO StatisOperationTable(create_time, action_id, uuid, mac, version, channel, "
                       "product_name) VALUES(datetime('now'), 'install', ?1, '00-1A-2B-3C-4D-5E', '1.2.3.4', "
                       "'channel-7', 'Tallybook')",
                       -1, &insert, nullptr);
    times.insert = Measure([&] {
        if (oneTransaction) Exec(db, "BEGIN");
        for (int i = 0; i < rows; ++i) {
            char uuid[64];
            std::snprintf(uuid, sizeof uuid, "%08x-1234-5678-9abc-%012d", i * 2654435761u, i);
            sqlite3_bind_text(insert, 1, uuid, -1, SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) std::exit(1);
            sqlite3_reset(insert);
        }
        if (oneTransaction) Exec(db, "COMMIT");
    });
    sqlite3_finalize(insert);
    sqlite3_close(db);

    db = Open(path, keyed);
    times.read = Measure([&] {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM StatisOperationTable ORDER BY id", -1, &select, nullptr);
        size_t bytes = 0;
        int count = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            for (int c = 0; c < 8; ++c) bytes += static_cast<size_t>(sqlite3_column_bytes(select, c));
            ++count;
        }
        sqlite3_finalize(select);
        if (count != rows || bytes == 0) std::exit(1);
    });
    sqlite3_close(db);
    return times;
}

void PrintRatio(const char* title, const char* what, const Timing& keyed, const Timing& plain) {
    std::printf(
        "%-27s %-7s wall: keyed %8.3f s  plain %8.3f s  keyed/plain %.2f   cpu: keyed %8.3f s  plain %8.3f s  "
        "keyed/plain %.2f\n",
        title, what, keyed.wall, plain.wall, keyed.wall / plain.wall, keyed.cpu, plain.cpu, keyed.cpu / plain.cpu);
}

void DatabaseLoad(const std::filesystem::path& folder, bool oneTransaction, int rounds) {
    constexpr int kRows = 10000;
    const auto path = folder / "codec_bench.db";
    LoadTimes plain, keyed;
    Timing plainTotal, keyedTotal;
    for (int i = 0; i < rounds; ++i) {  // alternate, so that both meet the same machine state
        const LoadTimes p = Load(path, false, oneTransaction, kRows);
        const LoadTimes k = Load(path, true, oneTransaction, kRows);
        plain.insert.KeepBest(p.insert);
        plain.read.KeepBest(p.read);
        keyed.insert.KeepBest(k.insert);
        keyed.read.KeepBest(k.read);
        plainTotal.KeepBest({p.insert.wall + p.read.wall, p.insert.cpu + p.read.cpu});
        keyedTotal.KeepBest({k.insert.wall + k.read.wall, k.insert.cpu + k.read.cpu});
    }
    std::filesystem::remove(path);
    const char* title = oneTransaction ? "10000 rows, one transaction" : "10000 rows, one per row";
    PrintRatio(title, "insert", keyed.insert, plain.insert);
    PrintRatio("", "read", keyed.read, plain.read);
    PrintRatio("", "total", keyedTotal, plainTotal);
}

}  // namespace

int main(int argc, char** argv) {
    if (RegisterCodecVfs() != SQLITE_OK) return 1;
    const std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
    const int perRowRounds = argc > 2 ? std::max(0, std::atoi(argv[2])) : 1;
    std::printf("database files in %s\n", folder.string().c_str());
    PageThroughput(4096);
    PageThroughput(1024);
    DatabaseLoad(folder, true, 15);
    if (perRowRounds > 0) DatabaseLoad(folder, false, perRowRounds);
    return 0;
}
