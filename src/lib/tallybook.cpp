// The C entry points of libtallybook: no exception leaves them.
#include "tallybook.h"

#include <new>

#include "lib/Recorder.h"

struct tallybook {
    explicit tallybook(InstallSettings settings) : recorder(std::move(settings)) {}
    Recorder recorder;
};

extern "C" {

int tallybook_open(const char* settings_path, tallybook** out) {
    if (out == nullptr) return TALLYBOOK_E_INVALID;
    *out = nullptr;
    try {
        InstallSettings settings = settings_path ? InstallSettings::Load(settings_path) : InstallSettings::Load();
        *out = new tallybook(std::move(settings));
        return TALLYBOOK_OK;
    } catch (...) {
        return TALLYBOOK_E_RESOURCES;
    }
}

int tallybook_record(tallybook* tb, const char* hit) {
    if (tb == nullptr) return TALLYBOOK_E_INVALID;
    try {
        return tb->recorder.Record(hit);
    } catch (...) {
        return TALLYBOOK_E_RESOURCES;
    }
}

int tallybook_flush(tallybook* tb, unsigned timeout_ms) {
    if (tb == nullptr) return TALLYBOOK_E_INVALID;
    try {
        return tb->recorder.Flush(timeout_ms);
    } catch (...) {
        return TALLYBOOK_E_RESOURCES;
    }
}

int tallybook_close(tallybook* tb, unsigned timeout_ms) {
    if (tb == nullptr) return TALLYBOOK_E_INVALID;
    int result = TALLYBOOK_E_RESOURCES;
    try {
        result = tb->recorder.Close(timeout_ms);
    } catch (...) {}
    delete tb;
    return result;
}

unsigned long long tallybook_dropped(const tallybook* tb) { return tb ? tb->recorder.Dropped() : 0; }

const char* tallybook_strerror(int code) {
    switch (code) {
        case TALLYBOOK_OK: return "success";
        case TALLYBOOK_E_INVALID: return "invalid argument (a null handle, hit or pointer)";
        case TALLYBOOK_E_REFUSED: return "hit refused: not seven '|'-separated fields starting with -start or -install";
        case TALLYBOOK_E_QUEUE_FULL: return "queue full: the hit was dropped";
        case TALLYBOOK_E_COLLECTION_OFF: return "collection is off: nothing is stored or sent";
        case TALLYBOOK_E_TIMEOUT: return "timed out before every hit was committed";
        case TALLYBOOK_E_LOST: return "closed with hits not committed: they are lost";
        case TALLYBOOK_E_RESOURCES: return "out of memory or threads";
        default: return "unknown tallybook code";
    }
}

}  // extern "C"
