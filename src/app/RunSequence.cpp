#include "app/RunSequence.h"

#include "app/CommandLine.h"
#include "files/CollectionSwitch.h"
#include "files/DataFolders.h"
#include "files/DiagnosticLog.h"
#include "files/InstallSettings.h"
#include "platform/SingleInstanceMutex.h"
#include "store/zr_StatisticDB.h"
#include "threads/CHitQueue.h"
#include "upload/UploadCycle.h"

namespace {

// Held from its creation to the end of the process, which releases it in any case.
platform::SingleInstanceMutex& InstanceMutex() {
    static platform::SingleInstanceMutex mutex;
    return mutex;
}

}  // namespace

void RunStatistics() {
    // One read of the settings file per run: the store finds them through the run's scope, the
    // switch and the upload are handed them.
    const InstallSettings settings = InstallSettings::Load();
    const InstallSettings::RunScope scope(settings);
    // Read once, before anything is opened: while collection is off the run stores nothing,
    // connects nowhere and leaves every file but the log as it was.
    const CollectionState collection = ReadCollectionSwitch(settings);
    if (!collection.on()) {
        LogPrintA("Collection off (%s): hit neither stored nor sent", collection.reason.c_str());
        return;
    }
    const HitStatis hit = g_CmdHit;
    CHitQueue::GetInstance();  // the holder; its worker is never started by the run
    // All the run's work on the store shares one budget: a writer stalled inside its commit holds
    // this run some 70 s at most, not once for each open and statement.
    zr_StatisticDB::GetInstance()->StartRunBudget();
    // The insert opens the store in the same turn as it writes (other runs writing the store wait
    // for one turn, not two); a store that cannot be opened shows itself here.
    zr_StatisticDB::GetInstance()->InstallStatisOperationTable(hit);

    // The data folder is shared by exactly the users of the store, so the mutex lives there.
    const platform::MutexOpenResult mutex = InstanceMutex().Create(kSingleInstanceMutexName, GetDataFolder());
    if (mutex == platform::MutexOpenResult::AlreadyExisted) {
        LogPrintW(L"Tallybook Runing Now");
        return;
    }
    if (mutex == platform::MutexOpenResult::Foreign) {
        // Somebody put something else at the lock file's name; another instance may be running,
        // so uploading now could deliver the same hits twice.
        LogPrintW(L"Single-instance lock file refused: not a plain file of ours, upload skipped");
        return;
    }
    // A new mutex, or none at all because it could not be made: this instance uploads.
    SendHITStatis(*zr_StatisticDB::GetInstance(), settings);
}

void ExitStatistics() { CHitQueue::ReleaseInstance(); }
