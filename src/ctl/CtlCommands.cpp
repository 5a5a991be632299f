/*
 * Runs one operator command from parsed words to exit status. RunTallybookCtl parses, loads the
 * settings once, and passes them with the streams to Run, which picks the command's function.
 * Those functions share one convention: an empty optional means success, and a Failure carries the
 * exit status and reason up to RunTallybookCtl, which alone prints it. The commands that need the
 * store open it through OpenStore, so the same open problem gives the same status and wording in
 * each. Purge adds a confirmation and the single-instance lock before it deletes.
 */
#include "ctl/CtlCommands.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <optional>

#include "ctl/CtlCommandLine.h"
#include "ctl/HitListing.h"
#include "files/CollectionSwitch.h"
#include "files/DataFolders.h"
#include "files/DiagnosticLog.h"
#include "files/InstallSettings.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/SingleInstanceMutex.h"
#include "platform/TextCodec.h"
#include "store/PasswordSettings.h"
#include "store/StorePurge.h"
#include "store/StoreReader.h"
#include "upload/HitRequest.h"
#include "upload/StatisticsUrl.h"

namespace {

// A failure: its exit status and its one-line reason.
struct Failure {
    // One of the kCtl values other than kCtlOk, since success is expressed by having no Failure at
    // all.
    int status;
    // Holds the text without the program's name or a line feed; RunTallybookCtl adds both.
    std::string reason;
};

// The streams of one command and the settings it read once at its start.
struct Context {
    // The members are references, so a Context must not outlive the settings scope and streams it
    // was built from. It is made for a single call of Run.
    const InstallSettings& settings;
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

std::string Narrow(const std::wstring& path) { return platform::WideToNarrowPath(path); }

// What a failed open of the store tells the operator.
Failure OpenFailure(StoreOpen open, const std::string& detail, const InstallSettings& settings) {
    const std::string store = StorePathText();
    // The cases that return here are reported as kCtlFailed, because the file was not there, not
    // acceptable or not ready. Only a store that could not be read gets kCtlUnreadable below.
    switch (open) {
        case StoreOpen::Missing:
            return {kCtlFailed,
                    "no store at " + store + " (no hit stored yet, or this account cannot read the data folder)"};
        case StoreOpen::Foreign:
            // The sentence begins with `detail`, so for this result the reader's detail has to
            // name the object that was refused.
            return {kCtlFailed, detail +
                                    " is not a plain file of ours (a link, folder, fifo, device or second name): "
                                    "left alone"};
        case StoreOpen::SettingsError: return {kCtlFailed, detail};
        case StoreOpen::Unfinished:
            return {kCtlFailed, store +
                                    " holds an interrupted write (its -journal); the next run of tallybook rolls it "
                                    "back, then try again"};
        // Opened is listed only to make the switch complete: both callers come here after a
        // different result.
        case StoreOpen::Opened:
        case StoreOpen::Unreadable: break;
    }
    // The marker decides which explanation fits. While the log is on, the store is kept without
    // encryption, so a file that cannot be read may be an encrypted one; otherwise the password
    // settings are the first thing to look at.
    if (DebugMarkerPresent())
        return {kCtlUnreadable, "cannot read " + store +
                                    " while the log is on (an encrypted store is read only while Log/log.lib is "
                                    "absent): " +
                                    detail};
    return {kCtlUnreadable,
            "cannot read " + store + " with the password settings of " + settings.path() +
                " (other settings, a plain store made while the log was on, or a damaged file): " + detail};
}

// Opens the store read-only; the failure says what to look at.
std::optional<Failure> OpenStore(StoreReader& reader, const InstallSettings& settings) {
    std::string detail;
    const StoreOpen open = reader.Open(detail);
    // The caller keeps ownership of the reader and may use it only after an empty result.
    if (open == StoreOpen::Opened) return std::nullopt;
    return OpenFailure(open, detail, settings);
}

// The integrity check's verdict: nothing when sound.
std::optional<Failure> CheckIntegrity(StoreReader& reader) {
    std::vector<std::string> problems;
    std::string error;
    // A check that could not be carried out counts as damage too, with the error text in place of
    // a finding.
    if (!reader.CheckIntegrity(problems, error))
        return Failure{kCtlDamaged, "integrity check of " + StorePathText() + " failed: " + error};
    // SQLite answers an intact database with the single row "ok"; anything else is a list of
    // findings.
    if (problems.size() == 1 && problems[0] == "ok") return std::nullopt;
    // An empty list is not taken for success: it gives "no answer (0 problems)". With three
    // findings the first is quoted, followed by "(3 problems)", which keeps the reason short.
    std::string first = problems.empty() ? "no answer" : problems[0];
    return Failure{kCtlDamaged, "integrity check of " + StorePathText() + " failed: " + first + " (" +
                                    std::to_string(problems.size()) + " problems)"};
}

// The first error of the settings a run uses, or nothing when they are sound.
std::optional<std::string> SettingsError(const InstallSettings& settings) {
    // The password is derived only to learn whether that works; the bytes are dropped on return.
    // Its error comes first, so a malformed collection setting is reported only when the password
    // settings are sound.
    std::vector<unsigned char> password;
    std::string error;
    if (!DatabasePasswordFrom(settings, password, error)) return error;
    if (settings.CollectionSetting(error) == InstallSettings::Collection::Malformed) return error;
    return std::nullopt;
}

std::optional<Failure> Status(const Context& context) {
    std::ostream& out = context.out;
    // Remembers a settings error while the report goes on, so that the operator still sees the
    // folder, lock and store lines. Later steps decide whether it stays the final result.
    std::optional<Failure> failure;
    const auto line = [&out](const char* name, const std::string& value) {
        // Pads each label to a column of 17 characters: "log:" gets 13 blanks, "statistics URL:"
        // gets 2. A label longer than 17 would make the unsigned subtraction wrap to a huge count,
        // so new labels have to stay within it.
        out << name << std::string(17 - std::string(name).size(), ' ') << value << "\n";
    };
    line("settings file:", context.settings.path());
    if (const auto error = SettingsError(context.settings)) {
        line("settings:", "error: " + *error);
        failure = Failure{kCtlFailed, *error};
    } else {
        line("settings:", "ok");
    }
    for (const std::string& notUnderstood : context.settings.notUnderstood()) line("not understood:", notUnderstood);
    const CollectionState collection = ReadCollectionSwitch(context.settings);
    line("collection:", collection.on() ? "on" : "off (" + collection.reason + ")");
    // Without its settings a run has no URL to tell: the built-in one is only the fallback of a
    // readable file that names none.
    line("statistics URL:",
         context.settings.ok() ? StatisticsUrl(context.settings) : "unknown (the settings could not be read)");
    line("data folder:", Narrow(DataFolderPath()));
    line("log:", DebugMarkerPresent() ? "on (Log/log.lib present: the store is kept without encryption)" : "off");

    const std::wstring store = DataFolderPath() + kStoreFileName;
    // The size is fetched once and tested in the same step, so a file that is missing or not a
    // regular one leads to the other line and not to an error.
    if (const auto size = platform::RegularFileSize(store))
        line("store:", Narrow(store) + " (" + std::to_string(*size) + " bytes)");
    else
        line("store:", Narrow(store) + " (missing: no hit stored yet, or not readable by this account)");

    // The answer is for information only: a held or unknown lock neither stops the report nor
    // changes the exit status.
    switch (platform::SingleInstanceMutex::Probe(kSingleInstanceMutexName, DataFolderPath())) {
        case platform::MutexProbeResult::Held:
            line("upload running:", "yes (an instance holds the single-instance lock)");
            break;
        case platform::MutexProbeResult::Free: line("upload running:", "no"); break;
        case platform::MutexProbeResult::Unknown:
            line("upload running:", "unknown (the lock file cannot be read)");
            break;
    }

    // A missing store ends the report here without a failure of its own, yet a settings error
    // found earlier is still returned.
    if (!FileExists(store)) return failure;  // a fresh installation: nothing more to tell
    StoreReader reader(context.settings);
    if (auto openFailure = OpenStore(reader, context.settings)) {
        line("pending hits:", "unknown");
        line("integrity:", "not checked");
        // When both failures have status 1, the settings error wins, as it is the likelier cause
        // of the other. An open failure with status 3 replaces it, because that status says more
        // about the store.
        return failure && openFailure->status == kCtlFailed ? failure : openFailure;
    }
    PendingSummary pending;
    std::string error;
    if (reader.Summarize(pending, error)) {
        line("pending hits:", std::to_string(pending.count));
        // With no pending hit there is no oldest or newest time, so both lines show "-".
        line("oldest pending:", pending.count ? pending.oldest : "-");
        line("newest pending:", pending.count ? pending.newest : "-");
    } else {
        line("pending hits:", "unknown (" + error + ")");
    }
    if (auto damage = CheckIntegrity(reader)) {
        line("integrity:", "failed");
        // Damage outranks a remembered settings error: with both present the exit status is 4, not
        // 1.
        return damage;
    }
    line("integrity:", "ok");
    return failure;
}

// Each hit is written as it is read: memory stays flat however many are pending.
template <typename Writer>
std::optional<Failure> WriteHits(StoreReader& reader, Writer& writer) {
    // Writer is any type with Add and Finish, which lets the table and the JSON writer share this
    // loop without a common base class.
    std::string error;
    const bool read = reader.ForEachHit(
        -1,
        [&writer](const HitStatis& hit) {
            writer.Add(hit);
            return true;
        },
        error);
    // Finish runs before the result is looked at. After a read error halfway, the hits already
    // read are still printed and a JSON array is still closed, while the status 4 tells that the
    // list is incomplete.
    writer.Finish();
    if (!read) return Failure{kCtlDamaged, "cannot read the hits of " + StorePathText() + ": " + error};
    return std::nullopt;
}

std::optional<Failure> List(const Context& context, bool json) {
    StoreReader reader(context.settings);
    // The store is opened before a writer exists, so a failed open leaves standard output empty,
    // without a table header or "[]".
    if (auto failure = OpenStore(reader, context.settings)) return failure;
    if (json) {
        HitJsonWriter writer(context.out);
        return WriteHits(reader, writer);
    }
    HitTableWriter writer(context.out);
    return WriteHits(reader, writer);
}

std::optional<Failure> Export(const Context& context) {
    StoreReader reader(context.settings);
    if (auto failure = OpenStore(reader, context.settings)) return failure;
    // The batch an upload reads, written by the upload's own document code.
    std::vector<HitStatis> batch;
    std::string error;
    // The whole batch is in memory before the first byte is written. A failed read therefore puts
    // no partial document on standard output, where another program may be taking it.
    if (!reader.OldestHits(kHitBatchSize, batch, error))
        return Failure{kCtlDamaged, "cannot read the hits of " + StorePathText() + ": " + error};
    context.out << HitRequestDocument(batch);
    return std::nullopt;
}

std::optional<Failure> Verify(const Context& context) {
    StoreReader reader(context.settings);
    if (auto failure = OpenStore(reader, context.settings)) return failure;
    // Integrity is checked before the hits are counted, so damage is reported as such and not as a
    // count that failed. The line on standard output appears only when all three steps succeed.
    if (auto damage = CheckIntegrity(reader)) return damage;
    PendingSummary pending;
    std::string error;
    if (!reader.Summarize(pending, error))
        return Failure{kCtlDamaged, "cannot count the hits of " + StorePathText() + ": " + error};
    context.out << StorePathText() << ": "
                << (DebugMarkerPresent() ? "read without encryption (log on)" : "opens with the installation's key")
                << ", integrity ok, " << pending.count << " pending hits\n";
    return std::nullopt;
}

bool IsYes(std::string answer) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7F can have.
    std::transform(answer.begin(), answer.end(), answer.begin(), [](unsigned char c) { return std::tolower(c); });
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
    // Only blanks and carriage returns at the end were removed: "YES \r" is a yes, while " yes"
    // with a leading blank and an empty line are a no.
    return answer == "y" || answer == "yes";
}

std::optional<Failure> Purge(const Context& context, bool yes) {
    // This count only serves the question. Hits may be stored or sent while the operator thinks,
    // so the closing message uses the number actually deleted.
    long long pending = 0;
    {
        // Sound settings and a readable store before anything is asked or locked.
        StoreReader reader(context.settings);
        // The braces around this reader close it before the question is asked and the lock is
        // taken, so no read connection stays open while waiting or during the purge.
        if (auto failure = OpenStore(reader, context.settings)) return failure;
        PendingSummary summary;
        std::string error;
        if (!reader.Summarize(summary, error))
            return Failure{kCtlDamaged, "cannot count the hits of " + StorePathText() + ": " + error};
        pending = summary.count;
    }
    if (!yes) {
        // With input from a pipe or file nobody would see the question, so this counts as wrong
        // usage, status 2, and no input is read.
        if (!platform::StandardInputIsTerminal())
            return Failure{kCtlUsage,
                           "purge deletes every pending hit: confirm with --yes (standard input is not a "
                           "terminal to ask)"};
        // The question goes to the error stream, which keeps standard output for the result alone,
        // and it is flushed so that it is visible before getline waits.
        context.err << "Delete all " << pending << " pending hits of " << StorePathText() << "? [y/N] " << std::flush;
        std::string answer;
        // End of input counts as a no, just like any answer other than y or yes.
        if (!std::getline(context.in, answer) || !IsYes(answer))
            return Failure{kCtlFailed, "not confirmed: nothing deleted"};
    }

    // Held until the purge is done: no upload can be between reading its batch and deleting it.
    platform::SingleInstanceMutex lock;
    // Only a newly created lock lets the purge go on; each other result returns before
    // PurgePendingHits is called.
    switch (lock.Create(kSingleInstanceMutexName, DataFolderPath())) {
        case platform::MutexOpenResult::Created: break;
        case platform::MutexOpenResult::AlreadyExisted:
            return Failure{kCtlFailed,
                           "an instance holds the single-instance lock (an upload may be running): nothing "
                           "deleted, try again later"};
        case platform::MutexOpenResult::Foreign:
            return Failure{kCtlFailed, "the single-instance lock file is not a plain file of ours: nothing deleted"};
        case platform::MutexOpenResult::Failed:
            return Failure{kCtlFailed,
                           "cannot take the single-instance lock in " + Narrow(DataFolderPath()) + ": nothing deleted"};
    }
    // Starts as Opened so that a failure can be told apart afterwards: another value means the
    // store did not open and gets OpenFailure's wording, Opened means the deletion itself failed.
    StoreOpen open = StoreOpen::Opened;
    long long deleted = 0;
    std::string detail;
    if (!PurgePendingHits(context.settings, open, deleted, detail)) {
        if (open != StoreOpen::Opened) return OpenFailure(open, detail, context.settings);
        return Failure{kCtlFailed, "cannot delete the hits of " + StorePathText() + ": " + detail};
    }
    context.out << "purged " << deleted << " pending hits from " << StorePathText() << "\n";
    return std::nullopt;
}

std::optional<Failure> Run(const CtlRequest& request, const Context& context) {
    switch (request.command) {
        case CtlCommand::Status: return Status(context);
        case CtlCommand::List: return List(context, request.json);
        case CtlCommand::Export: return Export(context);
        case CtlCommand::Verify: return Verify(context);
        case CtlCommand::Purge: return Purge(context, request.yes);
        case CtlCommand::Help: context.out << CtlHelpText(request.helpTopic); return std::nullopt;
    }
    // Each enumerator returns inside the switch; this covers the path that C++ still allows for a
    // value outside them.
    return std::nullopt;
}

}  // namespace

int RunTallybookCtl(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    // The program's log belongs to its runs; the tool adds nothing to it.
    DisableLogging();
    CtlRequest request;
    std::string error;
    if (!ParseCtlCommandLine(args, request, error)) {
        err << "tallybookctl: " << error << "\n";
        // Wrong usage ends here, before any settings are loaded.
        return kCtlUsage;
    }
    if (request.help) {
        // args[0] exists and is a known command name, because the parser sets `help` only for
        // words after one. Answering here means that "purge --help" needs neither settings nor
        // store.
        out << CtlHelpText(args[0]);
        return out.flush() ? kCtlOk : kCtlFailed;
    }
    std::optional<Failure> failure;
    try {
        // One read of the settings for the whole command; the URL reads them through the scope.
        const InstallSettings::RunScope scope(InstallSettings::Load());
        // The scope has to be alive during Run, since Current() refers to the settings it
        // installed. The Failure owns its strings, so it can be used after the scope ends.
        failure = Run(request, Context{InstallSettings::Current(), in, out, err});
    } catch (const std::exception& e) {
        failure = Failure{kCtlFailed, e.what()};
    }
    // Write errors are not checked while printing; they stay in the stream's state until this
    // flush, for instance on a full disk. An earlier failure keeps its own reason, so only one
    // line is printed.
    if (!failure && !out.flush()) failure = Failure{kCtlFailed, "cannot write the output"};
    if (failure) {
        err << "tallybookctl: " << failure->reason << "\n";
        return failure->status;
    }
    return kCtlOk;
}
