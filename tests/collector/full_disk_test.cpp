// The collector's SQLite store on a small tmpfs that fills up: uploads are refused (503, never
// "success"), nothing of a refused document is kept, the store stays sound, and once space
// returns the same documents are kept. Needs root for the mount; skips otherwise.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "collector/CollectorProcess.h"
#include "collector/StoredHits.h"
#include "collector/UploadClients.h"
#include "support/TempDir.h"

namespace collectortest {
namespace {

// A tmpfs of `size` mounted on a fresh folder, unmounted by the destructor.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const std::string& size) {
        path_ = dir_.path() / "disk";
        std::filesystem::create_directory(path_);
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return path_; }

private:
    testsupport::TempDir dir_;
    std::filesystem::path path_;
    bool mounted_ = false;
    std::string error_;
};

// Writes `path` until the file system has no room left.
void FillUp(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string block(64 * 1024, 'x');
    while (std::fwrite(block.data(), 1, block.size(), file) == block.size()) {}
    // The last partial block: byte by byte, so that not even a page is left.
    while (std::fputc('x', file) != EOF && std::fflush(file) == 0) {}
    std::fclose(file);
}

struct Upload {
    std::vector<std::string> uuids;
    std::string body;
};

// A document of 100 hits with long user ids, some 20 KB: more than the journal holds spare.
Upload BigDocument(int n) {
    Upload upload;
    std::vector<std::string> lines;
    for (int h = 0; h < 100; ++h) {
        upload.uuids.push_back("disk-d" + std::to_string(n) + "-h" + std::to_string(h));
        lines.push_back(HitLine(upload.uuids.back()) + std::string(120, 'u'));
    }
    upload.body = DocumentBody(lines);
    return upload;
}

TEST(CollectorFullDiskTest, RefusesWhileFullKeepsNothingPartlyAndRecovers) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    SmallTmpfs disk("4m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    const std::string database = (disk.path() / "collector.db").string();
    {
        CollectorProcess collector("database = " + database + "\n");
        collector.Start();
        std::vector<Upload> kept, refused;
        std::string reply;
        kept.push_back(BigDocument(0));
        ASSERT_EQ(Post(collector.port(), "/docshift/actionid", kept[0].body, reply), 200);
        ASSERT_EQ(reply, "success");

        FillUp(disk.path() / "filler");
        // Until three in a row are refused (the journal may take a few more first), at most 400.
        int inARow = 0;
        for (int n = 1; n <= 400 && inARow < 3; ++n) {
            Upload upload = BigDocument(n);
            const int status = Post(collector.port(), "/docshift/actionid", upload.body, reply);
            if (reply == "success") {
                kept.push_back(std::move(upload));
                inARow = 0;
            } else {
                EXPECT_EQ(status, 503) << reply;
                refused.push_back(std::move(upload));
                ++inARow;
            }
        }
        ASSERT_EQ(inARow, 3) << "uploads went on being kept on a full disk";

        // Every document answered success is there whole; nothing of a refused one.
        auto hits = HitsByUuid(database);
        std::size_t expected = 0;
        for (const Upload& upload : kept) {
            expected += upload.uuids.size();
            for (const std::string& uuid : upload.uuids) EXPECT_EQ(hits.count(uuid) ? hits.at(uuid) : 0, 1) << uuid;
        }
        EXPECT_EQ(hits.size(), expected) << "part of a refused document was kept";

        // Space again: the refused documents are kept, each once.
        std::filesystem::remove(disk.path() / "filler");
        for (const Upload& upload : refused) {
            int attempts = 0;
            do {
                Post(collector.port(), "/docshift/actionid", upload.body, reply);
                if (reply != "success") std::this_thread::sleep_for(std::chrono::milliseconds(100));
            } while (reply != "success" && ++attempts < 100);
            EXPECT_EQ(reply, "success") << "still refused with room on the disk";
        }
        EXPECT_EQ(collector.Stop(), 0) << collector.stderrText();
        hits = HitsByUuid(database);
        EXPECT_EQ(hits.size(), expected + refused.size() * 100);
        EXPECT_EQ(KeptMoreThanOnce(hits), "");
        std::string out, err;
        EXPECT_EQ(collector.Command("check", {}, out, err), 0) << err;
        std::cout << kept.size() << " documents kept, then " << refused.size() << " refused on the full disk\n";
    }
}

}  // namespace
}  // namespace collectortest
