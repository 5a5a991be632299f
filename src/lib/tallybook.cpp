// The C entry points of libtallybook: no exception leaves them.
#include "tallybook.h"

#include <new>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "lib/Recorder.h"

struct tallybook {
    explicit tallybook(InstallSettings settings) : recorder(std::move(settings)) {}
    Recorder recorder;
#ifndef _WIN32
    // The process that opened the handle. A child made by fork has the handle's memory but none
    // of its threads, and its locks may be held by threads it does not have: it may not use it.
    const pid_t opener = getpid();
#endif
    bool InForkedChild() const {
#ifndef _WIN32
        return getpid() != opener;
#else
        return false;
#endif
    }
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
    if (tb->InForkedChild()) return TALLYBOOK_E_FORKED;
    try {
        return tb->recorder.Record(hit);
    } catch (...) {
        return TALLYBOOK_E_RESOURCES;
    }
}

int tallybook_flush(tallybook* tb, unsigned timeout_ms) {
    if (tb == nullptr) return TALLYBOOK_E_INVALID;
    if (tb->InForkedChild()) return TALLYBOOK_E_FORKED;
    try {
        return tb->recorder.Flush(timeout_ms);
    } catch (...) {
        return TALLYBOOK_E_RESOURCES;
    }
}

int tallybook_close(tallybook* tb, unsigned timeout_ms) {
    if (tb == nullptr) return TALLYBOOK_E_INVALID;
    // In a child the handle is left as it is: freeing it would wait for threads the child does
    // not have, under locks that may never be let go. Its memory is the child's small loss.
    if (tb->InForkedChild()) return TALLYBOOK_E_FORKED;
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
        case TALLYBOOK_E_FORKED:
            return "the handle was opened by the parent of this forked process: it cannot be used here";
        default: return "unknown tallybook code";
    }
}

}  // extern "C"
