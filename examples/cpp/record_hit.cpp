// Records one hit through libtallybook from C++, owning the handle with a unique_ptr.
//
//   record_hit "-start|17|C01|3f2a9c|7.2.0|demo|user_id"
//
// Build it outside the tree with
//   c++ -std=c++17 record_hit.cpp $(pkg-config --cflags --libs tallybook) -o record_hit
// or with CMake: find_package(Tallybook) and target_link_libraries(... Tallybook::tallybook).
#include <tallybook.h>

#include <iostream>
#include <memory>

namespace {

struct CloseHandle {
    void operator()(tallybook* tb) const {
        const int rc = tallybook_close(tb, 5000);
        if (rc != TALLYBOOK_OK) std::cerr << "close: " << tallybook_strerror(rc) << "\n";
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: record_hit HIT\n";
        return 2;
    }
    tallybook* raw = nullptr;
    if (const int rc = tallybook_open(nullptr, &raw); rc != TALLYBOOK_OK) {
        std::cerr << "open: " << tallybook_strerror(rc) << "\n";
        return 1;
    }
    const std::unique_ptr<tallybook, CloseHandle> handle(raw);
    if (const int rc = tallybook_record(handle.get(), argv[1]); rc != TALLYBOOK_OK) {
        std::cerr << "record: " << tallybook_strerror(rc) << "\n";
        return 1;
    }
    return 0;
}
