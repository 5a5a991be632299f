#include "ctl/CtlCommands.h"

#include <exception>
#include <limits>
#include <optional>

#include "ctl/CtlCommandLine.h"
#include "ctl/HitListing.h"
#include "files/DataFolders.h"
#include "files/DiagnosticLog.h"
#include "platform/FileSystem.h"
#include "platform/SingleInstanceMutex.h"
#include "platform/TextCodec.h"
#include "files/InstallSettings.h"
#include "store/PasswordSettings.h"
#include "store/zr_StatisticDB.h"
#include "upload/HitRequest.h"
#include "upload/StatisticsUrl.h"

namespace {

constexpr const wchar_t* kStoreFileName = L"Zodirir_ivu.db";

// A failure: its exit status and its one-line reason.
struct Failure {
    int status;
    std::string reason;
};

std::string Narrow(const std::wstring& path) { return platform::WideToNarrowPath(path); }
std::string StorePath() { return Narrow(DataFolderPath() + kStoreFileName); }
bool LogIsOn() { return FileExists(LogFolderPath() + kDebugMarkerName); }

// Opens the store read-only; the failure says what to look at.
std::optional<Failure> OpenStore() {
    std::string detail;
    switch (zr_StatisticDB::GetInstance()->OpenDBForReading(detail)) {
        case StoreReadOpen::Opened:
            return std::nullopt;
        case StoreReadOpen::Missing:
            return Failure {kCtlFailed, "no store at " + StorePath() +
                                            " (no hit stored yet, or this account cannot read the data folder)"};
        case StoreReadOpen::SettingsError:
            return Failure {kCtlFailed, detail};
        case StoreReadOpen::Unfinished:
            return Failure {kCtlFailed, StorePath() + " holds an interrupted write (its -journal); the next run of "
                                        "tallybook rolls it back, then try again"};
        case StoreReadOpen::Unreadable:
            break;
    }
    if (LogIsOn())
        return Failure {kCtlUnreadable, "cannot read " + StorePath() +
                                            " while the log is on (an encrypted store is read only while Log/log.lib "
                                            "is absent): " + detail};
    return Failure {kCtlUnreadable, "cannot read " + StorePath() + " with the password settings of " +
                                        InstallSettings::FilePath() +
                                        " (other settings, a plain store made while the log was on, or a damaged "
                                        "file): " + detail};
}

// The integrity check's verdict: nothing when sound.
std::optional<Failure> CheckIntegrity() {
    std::vector<std::string> problems;
    std::string error;
    if (!zr_StatisticDB::GetInstance()->CheckIntegrity(problems, error))
        return Failure {kCtlDamaged, "integrity check of " + StorePath() + " failed: " + error};
    if (problems.size() == 1 && problems[0] == "ok") return std::nullopt;
    std::string first = problems.empty() ? "no answer" : problems[0];
    return Failure {kCtlDamaged, "integrity check of " + StorePath() + " failed: " + first + " (" +
                                     std::to_string(problems.size()) + " problems)"};
}

std::optional<Failure> Status(std::ostream& out) {
    std::optional<Failure> failure;
    const auto line = [&out](const char* name, const std::string& value) {
        out << name << std::string(17 - std::string(name).size(), ' ') << value << "\n";
    };
    line("settings file:", InstallSettings::FilePath());
    std::vector<unsigned char> password;
    std::string settingsError;
    if (LoadDatabasePassword(password, settingsError)) {
        line("settings:", "ok");
    } else {
        line("settings:", "error: " + settingsError);
        failure = Failure {kCtlFailed, settingsError};
    }
    line("statistics URL:", StatisticsUrl());
    line("data folder:", Narrow(DataFolderPath()));
    line("log:", LogIsOn() ? "on (Log/log.lib present: the store is kept without encryption)" : "off");

    const std::wstring store = DataFolderPath() + kStoreFileName;
    if (const auto size = platform::RegularFileSize(store))
        line("store:", Narrow(store) + " (" + std::to_string(*size) + " bytes)");
    else
        line("store:", Narrow(store) + " (missing: no hit stored yet, or not readable by this account)");

    switch (platform::SingleInstanceMutex::Probe(kSingleInstanceMutexName, DataFolderPath())) {
        case platform::MutexProbeResult::Held:
            line("upload running:", "yes (an instance holds the single-instance lock)");
            break;
        case platform::MutexProbeResult::Free:
            line("upload running:", "no");
            break;
        case platform::MutexProbeResult::Unknown:
            line("upload running:", "unknown (the lock file cannot be read)");
            break;
    }

    if (!FileExists(store)) return failure;  // a fresh installation: nothing more to tell
    if (auto openFailure = OpenStore()) {
        line("pending hits:", "unknown");
        line("integrity:", "not checked");
        return failure && openFailure->status == kCtlFailed ? failure : openFailure;
    }
    PendingSummary pending;
    std::string error;
    if (zr_StatisticDB::GetInstance()->SummarizePending(pending, error)) {
        line("pending hits:", std::to_string(pending.count));
        line("oldest pending:", pending.count ? pending.oldest : "-");
        line("newest pending:", pending.count ? pending.newest : "-");
    } else {
        line("pending hits:", "unknown (" + error + ")");
    }
    if (auto damage = CheckIntegrity()) {
        line("integrity:", "failed");
        return damage;
    }
    line("integrity:", "ok");
    return failure;
}

std::optional<Failure> List(std::ostream& out, bool json) {
    if (auto failure = OpenStore()) return failure;
    const std::vector<HitStatis> hits =
        zr_StatisticDB::GetInstance()->SelectStatisOperationTable(std::numeric_limits<int>::max());
    out << (json ? HitJson(hits) : HitTable(hits));
    return std::nullopt;
}

std::optional<Failure> Export(std::ostream& out) {
    if (auto failure = OpenStore()) return failure;
    // The very code an upload runs to build its request.
    std::vector<HitStatis> batch;
    out << ConstructHITRequest(batch);
    return std::nullopt;
}

std::optional<Failure> Verify(std::ostream& out) {
    if (auto failure = OpenStore()) return failure;
    if (auto damage = CheckIntegrity()) return damage;
    PendingSummary pending;
    std::string error;
    if (!zr_StatisticDB::GetInstance()->SummarizePending(pending, error))
        return Failure {kCtlDamaged, "cannot count the hits of " + StorePath() + ": " + error};
    out << StorePath() << ": " << (LogIsOn() ? "read without encryption (log on)" : "opens with the installation's key")
        << ", integrity ok, " << pending.count << " pending hits\n";
    return std::nullopt;
}

std::optional<Failure> Run(const CtlRequest& request, std::ostream& out) {
    switch (request.command) {
        case CtlCommand::Status: return Status(out);
        case CtlCommand::List: return List(out, request.json);
        case CtlCommand::Export: return Export(out);
        case CtlCommand::Verify: return Verify(out);
        case CtlCommand::Help: out << CtlHelpText(request.helpTopic); return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

int RunTallybookCtl(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // The program's log belongs to its runs; reading the store adds nothing to it.
    DisableLogging();
    CtlRequest request;
    std::string error;
    if (!ParseCtlCommandLine(args, request, error)) {
        err << "tallybookctl: " << error << "\n";
        return kCtlUsage;
    }
    if (request.help) {
        out << CtlHelpText(args[0]);
        return out.flush() ? kCtlOk : kCtlFailed;
    }
    std::optional<Failure> failure;
    try {
        failure = Run(request, out);
    } catch (const std::exception& e) {
        failure = Failure {kCtlFailed, e.what()};
    }
    zr_StatisticDB::ReleaseInstance();
    if (!failure && !out.flush()) failure = Failure {kCtlFailed, "cannot write the output"};
    if (failure) {
        err << "tallybookctl: " << failure->reason << "\n";
        return failure->status;
    }
    return kCtlOk;
}
