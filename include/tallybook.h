/* libtallybook: records product-usage events ("hits") into the machine's Tallybook store and
 * uploads them to the statistics server, from inside the calling process, under the same rules
 * as a run of the tallybook program.
 *
 * A handle reads the installation settings and the collection switch once, when it is opened,
 * and touches nothing on disk before its first hit. tallybook_record only queues the hit; a
 * thread of the handle commits queued hits to the store (within about 50 ms while the store is
 * free), and another uploads the stored hits, at most every upload_interval seconds (a setting,
 * default 10) and never while a tallybook run or another handle uploads.
 *
 * Any number of threads may record on one handle; several handles, processes and tallybook runs
 * may share one store. The library installs no signal handler and uses no signal (its waits keep
 * their time-outs whatever the signal mask), changes no locale or environment, writes nothing to
 * the standard streams and leaves the process's own use of SQLite alone.
 *
 * An idle handle sleeps: its threads wake only for a hit, an upload that falls due, a retry of a
 * store that was busy, or close. Once tallybook_close has returned, no thread of the handle runs
 * the library's code any more, so the host may unload the library (dlclose, FreeLibrary) at once.
 * The one exception, an upload thread still waiting for a store another process holds locked, is
 * let go with the library pinned in memory: it then stays loaded until the process ends.
 *
 * Fork: a handle belongs to the process that opened it. A child made by fork() (without exec)
 * may not use a handle opened before the fork: tallybook_record, tallybook_flush and
 * tallybook_close answer TALLYBOOK_E_FORKED there at once, doing nothing (close leaves the
 * handle's memory to the child). The child opens a handle of its own to record; the parent goes
 * on using its handle as before.
 *
 * Every function answers TALLYBOOK_OK (0) or one of the negative codes below. */
#ifndef TALLYBOOK_H
#define TALLYBOOK_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(TALLYBOOK_BUILDING)
#define TALLYBOOK_API __declspec(dllexport)
#else
#define TALLYBOOK_API __declspec(dllimport)
#endif
#else
#define TALLYBOOK_API __attribute__((visibility("default")))
#endif

typedef struct tallybook tallybook;

enum {
    TALLYBOOK_OK = 0,
    /* A null handle, hit or out pointer. */
    TALLYBOOK_E_INVALID = -1,
    /* The hit text is not seven '|'-separated fields starting with -start or -install (the rule
     * of the program's argument); nothing was queued. */
    TALLYBOOK_E_REFUSED = -2,
    /* The handle's queue holds queue_limit hits (a setting, default 10000): the hit was dropped
     * and counted (tallybook_dropped). */
    TALLYBOOK_E_QUEUE_FULL = -3,
    /* Collection is off (the setting collection, DO_NOT_TRACK, or the Windows machine policy):
     * nothing is stored or sent. */
    TALLYBOOK_E_COLLECTION_OFF = -4,
    /* tallybook_flush: the time-out came before every hit recorded before the call was committed. */
    TALLYBOOK_E_TIMEOUT = -5,
    /* tallybook_close: hits were still uncommitted at the time-out; they are lost (the handle is
     * freed all the same). */
    TALLYBOOK_E_LOST = -6,
    /* Out of memory, or a thread could not be started; nothing was queued. */
    TALLYBOOK_E_RESOURCES = -7,
    /* The handle was opened by the parent of this process (before a fork): nothing was done. */
    TALLYBOOK_E_FORKED = -8
};

/* Opens a handle with the settings file `settings_path`, or with NULL the file a run reads
 * (TALLYBOOK_CONFIG, else the installation's). The data folder and the store are found as a run
 * finds them. *out receives the handle, or NULL on failure (TALLYBOOK_E_INVALID for a null
 * `out`, TALLYBOOK_E_RESOURCES). A settings file that cannot be read does not fail the open:
 * nothing can then be stored, as for a run. */
TALLYBOOK_API int tallybook_open(const char* settings_path, tallybook** out);

/* Queues one hit, the text a run takes as its argument ("-start|17|C01|3f2a9c|7.2.0|demo|user_id",
 * UTF-8; blanks around it are trimmed). Never waits for the disk, a lock or the network.
 * TALLYBOOK_OK, TALLYBOOK_E_INVALID, _REFUSED, _QUEUE_FULL, _COLLECTION_OFF, _RESOURCES or
 * _FORKED. */
TALLYBOOK_API int tallybook_record(tallybook* tb, const char* hit);

/* Waits at most `timeout_ms` until every hit recorded before the call is committed to the store.
 * TALLYBOOK_OK, TALLYBOOK_E_TIMEOUT, TALLYBOOK_E_INVALID or TALLYBOOK_E_FORKED. */
TALLYBOOK_API int tallybook_flush(tallybook* tb, unsigned timeout_ms);

/* Flushes, tries a last upload, stops the handle's threads and frees the handle, within
 * `timeout_ms` (plus at most one store attempt of 100 ms for a store held locked). An upload
 * exchange still running near the time-out is cancelled; its rows stay stored for a later
 * upload. Every thread of the handle has been joined when close returns. (Only an upload thread
 * that is then waiting for a store another process holds locked is left to end on its own once
 * the store answers; the library is then pinned, see above.) TALLYBOOK_OK; TALLYBOOK_E_LOST
 * when hits were not committed by then; TALLYBOOK_E_INVALID for a null handle;
 * TALLYBOOK_E_FORKED in a child of the opener (see above: nothing is done, nothing freed).
 * No other call may use the handle once close has begun. */
TALLYBOOK_API int tallybook_close(tallybook* tb, unsigned timeout_ms);

/* The hits dropped because the queue was full, since the handle was opened. 0 for NULL. */
TALLYBOOK_API unsigned long long tallybook_dropped(const tallybook* tb);

/* One English line describing `code`; never NULL. */
TALLYBOOK_API const char* tallybook_strerror(int code);

#ifdef __cplusplus
}
#endif

#endif /* TALLYBOOK_H */
