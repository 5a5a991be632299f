/* Records hits from several threads through libtallybook.
 *
 *   record_hits [THREADS [HITS_PER_THREAD [FLUSH_EVERY]]]
 *
 * Thread t records "-start|<t>-<i>|C01|3f2a9c|7.2.0|example|user_id" for i = 0, 1, ... (a hit
 * refused because the queue is full is recorded again once the handle has caught up); after
 * every FLUSH_EVERY hits (0: never) it flushes and prints "<t> <n>" once its first n hits are
 * committed. At the end the handle is closed; the exit code is 0 when every hit was queued and
 * committed. The settings are those a run reads (TALLYBOOK_CONFIG). Build it outside the tree with
 *
 *   cc record_hits.c $(pkg-config --cflags --libs tallybook) -lpthread -o record_hits */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include <tallybook.h>

static tallybook *handle;
static long hits_per_thread = 5000;
static long flush_every = 0;
static pthread_mutex_t print_lock = PTHREAD_MUTEX_INITIALIZER;

static void *record(void *arg) {
    long t = (long)(size_t)arg;
    char hit[128];
    for (long i = 0; i < hits_per_thread; ++i) {
        snprintf(hit, sizeof hit, "-start|%ld-%ld|C01|3f2a9c|7.2.0|example|user_id", t, i);
        int rc = tallybook_record(handle, hit);
        /* The queue is full while the store is busy: let the handle catch up, then try again. */
        for (int tries = 0; rc == TALLYBOOK_E_QUEUE_FULL && tries < 600; ++tries) {
            tallybook_flush(handle, 100);
            rc = tallybook_record(handle, hit);
        }
        if (rc != TALLYBOOK_OK) {
            fprintf(stderr, "record: %s\n", tallybook_strerror(rc));
            return (void *)1;
        }
        if (flush_every > 0 && (i + 1) % flush_every == 0) {
            rc = tallybook_flush(handle, 60000);
            if (rc != TALLYBOOK_OK) {
                fprintf(stderr, "flush: %s\n", tallybook_strerror(rc));
                return (void *)1;
            }
            pthread_mutex_lock(&print_lock);
            printf("%ld %ld\n", t, i + 1);
            fflush(stdout);
            pthread_mutex_unlock(&print_lock);
        }
    }
    return NULL;
}

int main(int argc, char **argv) {
    long threads = argc > 1 ? atol(argv[1]) : 4;
    if (argc > 2) hits_per_thread = atol(argv[2]);
    if (argc > 3) flush_every = atol(argv[3]);
    if (threads < 1 || threads > 64) return 2;

    int rc = tallybook_open(NULL, &handle);
    if (rc != TALLYBOOK_OK) {
        fprintf(stderr, "open: %s\n", tallybook_strerror(rc));
        return 1;
    }
    pthread_t ids[64];
    int failed = 0;
    for (long t = 0; t < threads; ++t)
        if (pthread_create(&ids[t], NULL, record, (void *)(size_t)t) != 0) return 1;
    for (long t = 0; t < threads; ++t) {
        void *result = NULL;
        pthread_join(ids[t], &result);
        failed |= result != NULL;
    }
    rc = tallybook_close(handle, 60000);
    if (rc != TALLYBOOK_OK) {
        fprintf(stderr, "close: %s\n", tallybook_strerror(rc));
        return 1;
    }
    return failed;
}
