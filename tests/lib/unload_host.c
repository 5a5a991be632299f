/* A host that loads libtallybook only for a moment, again and again:
 *
 *   unload_host LIBRARY SETTINGS ROUNDS
 *
 * Each round loads LIBRARY (dlopen; LoadLibrary on Windows), opens a handle with SETTINGS,
 * records one hit, closes the handle and unloads the library at once; then (not on Windows) the
 * host's own SQLite walks its list of layers (VFSes), as a host that opens a database by a
 * layer's name does. A library that left a thread running, or a pointer in SQLite's list, after
 * close shows here as a crash. Prints ROUNDS and exits 0 when every round went through. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
/* tallybook.dll carries its own SQLite: there is no list of the host's to walk. */
#include <windows.h>
#define LIBRARY HMODULE
#define LOAD(path) LoadLibraryA(path)
#define FIND(library, name) ((void*)GetProcAddress(library, name))
#define UNLOAD(library) (FreeLibrary(library) ? 0 : -1)
#define LOAD_ERROR() "LoadLibrary failed"
#define PROCESS_ID() ((long)GetCurrentProcessId())
#else
#include <dlfcn.h>
#include <sqlite3.h>
#include <unistd.h>
#define LIBRARY void*
#define LOAD(path) dlopen(path, RTLD_NOW | RTLD_LOCAL)
#define FIND(library, name) dlsym(library, name)
#define UNLOAD(library) dlclose(library)
#define LOAD_ERROR() dlerror()
#define PROCESS_ID() ((long)getpid())
#endif

typedef struct tallybook tallybook;
typedef int (*open_fn)(const char*, tallybook**);
typedef int (*record_fn)(tallybook*, const char*);
typedef int (*close_fn)(tallybook*, unsigned);

static void* symbol(LIBRARY library, const char* name) {
    void* found = FIND(library, name);
    if (found == NULL) {
        fprintf(stderr, "no symbol %s\n", name);
        exit(3);
    }
    return found;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: unload_host LIBRARY SETTINGS ROUNDS\n");
        return 2;
    }
    const long rounds = strtol(argv[3], NULL, 10);
    for (long i = 0; i < rounds; ++i) {
        LIBRARY library = LOAD(argv[1]);
        if (library == NULL) {
            fprintf(stderr, "load: %s\n", LOAD_ERROR());
            return 3;
        }
        open_fn open_handle;
        record_fn record;
        close_fn close_handle;
        void* found = symbol(library, "tallybook_open");
        memcpy(&open_handle, &found, sizeof found);
        found = symbol(library, "tallybook_record");
        memcpy(&record, &found, sizeof found);
        found = symbol(library, "tallybook_close");
        memcpy(&close_handle, &found, sizeof found);

        tallybook* tb = NULL;
        int rc = open_handle(argv[2], &tb);
        if (rc != 0) {
            fprintf(stderr, "round %ld: open %d\n", i, rc);
            return 4;
        }
        char hit[128];
        snprintf(hit, sizeof hit, "-start|U%ld-%ld|C01|3f2a9c|7.2.0|unload|user_id", PROCESS_ID(), i);
        rc = record(tb, hit);
        if (rc != 0) {
            fprintf(stderr, "round %ld: record %d\n", i, rc);
            return 5;
        }
        rc = close_handle(tb, 10000);
        if (rc != 0) {
            fprintf(stderr, "round %ld: close %d\n", i, rc);
            return 6;
        }
        if (UNLOAD(library) != 0) {
            fprintf(stderr, "unload: %s\n", LOAD_ERROR());
            return 7;
        }
#ifndef _WIN32
        if (sqlite3_vfs_find("unload-host-no-such-layer") != NULL) return 8;
#endif
    }
    printf("%ld\n", rounds);
    return 0;
}
