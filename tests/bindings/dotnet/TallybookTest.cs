// The .NET binding under Mono against the library as built: hits reach the store or a loopback
// collector exactly once, each error comes out as its exception with the library's code, and a
// recorder's handle is closed by its owner whatever happens. The same cases as the Python
// binding's tests.
//
//     mono TallybookTest.exe COLLECTOR_PROGRAM TALLYBOOKCTL_PROGRAM
//
// Prints one line per case; exits 1 when a case fails (or none ran), 0 otherwise.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Json;
using System.Linq;
using System.Runtime.CompilerServices;
using System.Text;
using System.Threading;
using Tallybook;

sealed class CheckFailed : Exception {
    public CheckFailed(string what) : base(what) {}
}

// test_collector on 127.0.0.1 answering every upload "success"; Lines() stops it and answers the
// hit lines of every request it received.
sealed class Collector {
    readonly Process process;
    readonly Thread reader;
    readonly List<string> output = new List<string>();
    public readonly int Port;

    public Collector(string program) {
        var start = new ProcessStartInfo(program, "0 --reply success") {
            UseShellExecute = false, RedirectStandardOutput = true, StandardOutputEncoding = new UTF8Encoding(false)
        };
        process = Process.Start(start);
        string first = process.StandardOutput.ReadLine() ?? "";
        const string prefix = "listening on 127.0.0.1:";
        if (!first.StartsWith(prefix)) {
            process.Kill();
            process.WaitForExit();
            throw new CheckFailed("test_collector did not start: " + first);
        }
        Port = int.Parse(first.Substring(prefix.Length));
        reader = new Thread(() => {
            string line;
            while ((line = process.StandardOutput.ReadLine()) != null) lock (output) output.Add(line);
        });
        reader.Start();
    }

    public void Stop() {
        if (!process.HasExited) {
            // SIGTERM, as the program expects, not Process.Kill's SIGKILL.
            using (var term = Process.Start(new ProcessStartInfo("kill", "-TERM " + process.Id) { UseShellExecute = false }))
                term.WaitForExit();
        }
        process.WaitForExit();
        reader.Join();
    }

    public List<string> Lines() {
        Stop();
        var lines = new List<string>();
        var body = new StringBuilder();
        bool inBody = false;
        foreach (string line in output) {
            if (line.StartsWith("-- end of request")) {
                foreach (JsonValue hit in (JsonArray)JsonValue.Parse(body.ToString())) lines.Add((string)hit);
                body.Clear();
                inBody = false;
            } else if (inBody) {
                body.Append(line).Append('\n');
            } else if (line.Length == 0) {
                inBody = true;
            }
        }
        return lines;
    }
}

// A case's settings file and data folder, and what its store and collector saw.
sealed class Store : IDisposable {
    public readonly string Folder, Settings, Data;
    public readonly Collector Collector;
    readonly string ctl;

    public Store(string collectorProgram, string ctl) {
        this.ctl = ctl;
        Folder = Path.Combine(Path.GetTempPath(), "tallybook-dotnet-" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(Folder);
        Settings = Path.Combine(Folder, "tallybook.conf");
        Data = Path.Combine(Folder, "common");
        Directory.CreateDirectory(Data);
        Collector = new Collector(collectorProgram);
        WriteSettings("");
        // Read by the library (the data folder) when it opens; each case sets its own.
        Environment.SetEnvironmentVariable("TALLYBOOK_COMMON_APPDATA", Data);
        Environment.SetEnvironmentVariable("DO_NOT_TRACK", null);
        Environment.SetEnvironmentVariable("TALLYBOOK_CONFIG", null);
    }

    public void WriteSettings(string extra) {
        File.WriteAllText(Settings, "password_seed = A3E71C05-92FB-7E\n" +
                                    "password_key = 00112233445566778899aabbccddeeff\n" +
                                    "password_iv = 0123456789ABCDEF\n" +
                                    "statistics_url = http://127.0.0.1:" + Collector.Port + "/docshift/actionid\n" +
                                    "upload_interval = 1\n" + extra);
    }

    // The hits the store holds, as tallybookctl list --json shows them.
    JsonArray Stored() {
        var start = new ProcessStartInfo(ctl, "list --json") {
            UseShellExecute = false, RedirectStandardOutput = true, RedirectStandardError = true,
            StandardOutputEncoding = new UTF8Encoding(false)
        };
        start.EnvironmentVariables["TALLYBOOK_CONFIG"] = Settings;
        start.EnvironmentVariables["TALLYBOOK_COMMON_APPDATA"] = Data;
        using (Process list = Process.Start(start)) {
            var error = list.StandardError.ReadToEndAsync();
            string text = list.StandardOutput.ReadToEnd();
            list.WaitForExit();
            if (list.ExitCode != 0 && error.Result.Contains("no store at")) return new JsonArray();  // nothing ever stored
            if (list.ExitCode != 0) throw new CheckFailed("tallybookctl list --json: exit " + list.ExitCode + ": " + error.Result);
            return text.Trim().Length == 0 ? new JsonArray() : (JsonArray)JsonValue.Parse(text);
        }
    }

    // "action id|product name|user id" of every hit stored or received, with how often each was
    // seen; stops the collector.
    public Dictionary<string, int> Seen() {
        var seen = new Dictionary<string, int>();
        Action<string> count = key => seen[key] = (seen.ContainsKey(key) ? seen[key] : 0) + 1;
        foreach (JsonValue hit in Stored())
            count((string)hit["action_id"] + "|" + (string)hit["product_name"] + "|" + (string)hit["user_id"]);
        foreach (string line in Collector.Lines()) {
            string[] fields = line.Split('$');
            count(fields[1] + "|" + fields[7] + "|" + fields[8]);
        }
        return seen;
    }

    public void Dispose() {
        Collector.Stop();
        Directory.Delete(Folder, true);
    }
}

static class TallybookTest {
    static string collectorProgram, ctlProgram;
    static readonly TimeSpan Slack = TimeSpan.FromSeconds(30);  // a bound on a loaded machine, never a hang

    static string Hit(string action, string product = "demo", string user = "u1") {
        return "-start|" + action + "|C01|3f2a9c|7.2.0|" + product + "|" + user;
    }

    static void Check(bool condition, string what) {
        if (!condition) throw new CheckFailed(what);
    }

    static T Throws<T>(Action call, string what) where T : Exception {
        try {
            call();
        } catch (T expected) {
            return expected;
        } catch (Exception other) {
            throw new CheckFailed(what + ": " + typeof(T).Name + " expected, got " + other.GetType().Name + ": " + other.Message);
        }
        throw new CheckFailed(what + ": " + typeof(T).Name + " expected, nothing thrown");
    }

    static void CheckCode(Action call, TallybookCode code, string what) {
        TallybookException error = Throws<TallybookException>(call, what);
        Check(error.Code == code, what + ": code " + error.Code + ", expected " + code);
    }

    static void SeenExactly(Store store, Dictionary<string, int> expected) {
        Dictionary<string, int> seen = store.Seen();
        var wrong = expected.Where(e => !seen.ContainsKey(e.Key) || seen[e.Key] != e.Value)
                        .Select(e => e.Key + " seen " + (seen.ContainsKey(e.Key) ? seen[e.Key] : 0) + " times")
                        .Concat(seen.Where(s => !expected.ContainsKey(s.Key)).Select(s => s.Key + " not recorded"))
                        .ToList();
        Check(wrong.Count == 0, "hits: " + string.Join("; ", wrong.Take(10)));
    }

    static Dictionary<string, int> Once(params string[] keys) { return keys.ToDictionary(k => k, k => 1); }

    // --- the cases ------------------------------------------------------------------------------

    static void RecordedHitsAreCommittedOnce(Store store) {
        var table = new[] {
            new { Given = Hit("a1"), Expected = "a1|demo|u1" },
            new { Given = Hit("a2", "Grüße-日本-😀", "Ünïcode"), Expected = "a2|Grüße-日本-😀|Ünïcode" },
            new { Given = "  " + Hit("a3") + " \n", Expected = "a3|demo|u1" },
        };
        using (Recorder tb = Recorder.Open(store.Settings)) {
            foreach (var row in table) tb.Record(row.Given);
            tb.Flush(Slack);
            Check(tb.Dropped == 0, "nothing dropped");
            tb.Close(Slack);
        }
        SeenExactly(store, table.ToDictionary(row => row.Expected, row => 1));
    }

    static void ThreadsOnOneHandleEachCommittedOnce(Store store) {
        const int threads = 8, perThread = 500;
        var failures = new List<Exception>();
        using (Recorder tb = Recorder.Open(store.Settings)) {
            var workers = Enumerable.Range(0, threads).Select(t => new Thread(() => {
                try {
                    for (int i = 0; i < perThread; ++i) tb.Record(Hit("t" + t + "-" + i));
                } catch (Exception error) {
                    lock (failures) failures.Add(error);
                }
            })).ToList();
            workers.ForEach(w => w.Start());
            workers.ForEach(w => w.Join());
            Check(failures.Count == 0, "record failed: " + string.Join("; ", failures.Select(f => f.Message)));
            Check(tb.Dropped == 0, "nothing dropped");
            tb.Close(Slack);
        }
        var expected = new Dictionary<string, int>();
        for (int t = 0; t < threads; ++t)
            for (int i = 0; i < perThread; ++i) expected["t" + t + "-" + i + "|demo|u1"] = 1;
        SeenExactly(store, expected);
    }

    static void RefusedHitsThrowAndQueueNothing(Store store) {
        using (Recorder tb = Recorder.Open(store.Settings)) {
            foreach (string text in new[] { "-start|17|C01", "-stop|17|C01|3f2a9c|7.2.0|demo|u1", "" }) {
                TallybookException error = Throws<TallybookException>(() => tb.Record(text), "record '" + text + "'");
                Check(error.Code == TallybookCode.Refused && error.Message.Contains("refused"),
                      "record '" + text + "': " + error.Code + " " + error.Message);
            }
            Throws<ArgumentException>(() => tb.Record(Hit("17", "de\0mo")), "embedded NUL");
            Throws<ArgumentNullException>(() => tb.Record(null), "null hit");
            Throws<ArgumentException>(() => tb.Record(Hit("17", "\udc80")), "lone surrogate");
            tb.Record(Hit("after"));
            tb.Close(Slack);
        }
        SeenExactly(store, Once("after|demo|u1"));
    }

    static void CollectionOff(Store store, bool bySetting) {
        if (bySetting)
            store.WriteSettings("collection = off\n");
        else
            Environment.SetEnvironmentVariable("DO_NOT_TRACK", "1");
        using (Recorder tb = Recorder.Open(store.Settings))
            CheckCode(() => tb.Record(Hit("off")), TallybookCode.CollectionOff, "record with collection off");
        SeenExactly(store, Once());
    }

    static void FullQueueDropsAndCounts(Store store) {
        // A data folder that is a file: the store cannot be made, so the hits stay queued.
        string blocked = Path.Combine(store.Folder, "not-a-folder");
        File.WriteAllText(blocked, "");
        Environment.SetEnvironmentVariable("TALLYBOOK_COMMON_APPDATA", blocked);
        store.WriteSettings("queue_limit = 2\n");
        Recorder tb = Recorder.Open(store.Settings);
        tb.Record(Hit("q1"));
        tb.Record(Hit("q2"));
        for (int i = 0; i < 3; ++i) CheckCode(() => tb.Record(Hit("q3")), TallybookCode.QueueFull, "record on a full queue");
        Check(tb.Dropped == 3, "dropped " + tb.Dropped + ", expected 3");
        CheckCode(() => tb.Close(TimeSpan.FromMilliseconds(100)), TallybookCode.Lost, "close with hits queued");
    }

    static void UnreadableSettingsOpenButCommitNothing(Store store, string path) {
        Recorder tb = Recorder.Open(path);
        tb.Record(Hit("nowhere"));
        CheckCode(() => tb.Flush(TimeSpan.FromMilliseconds(200)), TallybookCode.Timeout, "flush");
        CheckCode(() => tb.Close(TimeSpan.FromMilliseconds(200)), TallybookCode.Lost, "close");
        Check(tb.IsClosed, "closed after a lost close");
        // Dispose loses them too, without throwing.
        Recorder disposed;
        using (disposed = Recorder.Open(path, TimeSpan.FromMilliseconds(100))) disposed.Record(Hit("nowhere"));
        Check(disposed.IsClosed, "closed by Dispose");
        SeenExactly(store, Once());
    }

    static void ClosedRecorderRefusesEveryCall(Store store) {
        Recorder tb = Recorder.Open(store.Settings);
        tb.Record(Hit("before"));
        tb.Close(Slack);
        Throws<ObjectDisposedException>(() => tb.Record(Hit("after")), "record after close");
        Throws<ObjectDisposedException>(() => tb.Flush(Slack), "flush after close");
        Throws<ObjectDisposedException>(() => { var d = tb.Dropped; }, "dropped after close");
        tb.Close(Slack);  // again: nothing to do
        tb.Dispose();
        SeenExactly(store, Once("before|demo|u1"));
    }

    static void UsingClosesAlsoWhenTheBlockThrows(Store store) {
        Environment.SetEnvironmentVariable("TALLYBOOK_CONFIG", store.Settings);  // Open() reads the run's file
        Recorder kept = null;
        Throws<KeyNotFoundException>(() => {
            using (Recorder tb = Recorder.Open()) {
                kept = tb;
                tb.Record(Hit("in-block"));
                throw new KeyNotFoundException("the block's own error");
            }
        }, "the block's exception");
        Check(kept.IsClosed, "closed by using");
        SeenExactly(store, Once("in-block|demo|u1"));
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static void RecordAndForget(string settings) {
        Recorder.Open(settings, Slack).Record(Hit("forgotten"));
    }

    static void ForgottenRecorderClosedByTheFinalizer(Store store) {
        RecordAndForget(store.Settings);
        GC.Collect();
        GC.WaitForPendingFinalizers();
        SeenExactly(store, Once("forgotten|demo|u1"));
    }

    static void TimeOutsTheLibraryCannotTakeAreRefused(Store store) {
        using (Recorder tb = Recorder.Open(store.Settings)) {
            foreach (TimeSpan timeout in new[] { TimeSpan.FromMilliseconds(-1.5), TimeSpan.FromMilliseconds(-2),
                                                 Recorder.LongestWait + TimeSpan.FromMilliseconds(1) })
                Throws<ArgumentOutOfRangeException>(() => tb.Flush(timeout), "flush(" + timeout + ")");
        }
    }

    static int Main(string[] arguments) {
        if (arguments.Length != 2) {
            Console.Error.WriteLine("usage: TallybookTest.exe COLLECTOR_PROGRAM TALLYBOOKCTL_PROGRAM");
            return 2;
        }
        collectorProgram = arguments[0];
        ctlProgram = arguments[1];
        var cases = new List<KeyValuePair<string, Action<Store>>> {
            Case("recorded hits are committed once", RecordedHitsAreCommittedOnce),
            Case("threads on one handle: each hit committed once", ThreadsOnOneHandleEachCommittedOnce),
            Case("refused hits throw and queue nothing", RefusedHitsThrowAndQueueNothing),
            Case("collection off by the setting", s => CollectionOff(s, true)),
            Case("collection off by DO_NOT_TRACK", s => CollectionOff(s, false)),
            Case("a full queue drops and counts", FullQueueDropsAndCounts),
            Case("settings: missing file", s => UnreadableSettingsOpenButCommitNothing(s, Path.Combine(s.Folder, "missing.conf"))),
            Case("settings: a folder", s => UnreadableSettingsOpenButCommitNothing(s, s.Folder)),
            Case("a closed recorder refuses every call", ClosedRecorderRefusesEveryCall),
            Case("using closes also when the block throws", UsingClosesAlsoWhenTheBlockThrows),
            Case("a forgotten recorder is closed by the finalizer", ForgottenRecorderClosedByTheFinalizer),
            Case("time-outs the library cannot take are refused", TimeOutsTheLibraryCannotTakeAreRefused),
        };
        int failed = 0;
        foreach (var c in cases) {
            try {
                using (var store = new Store(collectorProgram, ctlProgram)) c.Value(store);
                Console.WriteLine("ok   " + c.Key);
            } catch (Exception error) {
                ++failed;
                Console.WriteLine("FAIL " + c.Key + ": " + (error is CheckFailed ? error.Message : error.ToString()));
            }
        }
        Console.WriteLine("{0} of {1} cases passed", cases.Count - failed, cases.Count);
        return failed == 0 && cases.Count > 0 ? 0 : 1;
    }

    static KeyValuePair<string, Action<Store>> Case(string name, Action<Store> run) {
        return new KeyValuePair<string, Action<Store>>(name, run);
    }
}
