// Tallybook from .NET: records product-usage hits through libtallybook (tallybook(3)).
//
//     using (var tb = Tallybook.Recorder.Open())          // the settings a tallybook run reads
//         tb.Record("-start|17|C01|3f2a9c|7.2.0|demo|user_id");
//
// A hit is the text the tallybook program takes as its argument; texts cross to the library as
// NUL-terminated UTF-8 made here (not by the marshaller, whose default differs between runtimes).
// Every failing call throws TallybookException carrying the library's code and its
// tallybook_strerror text; a call on a closed recorder throws ObjectDisposedException. Any number
// of threads may use one recorder: the handle is a SafeHandle, so close frees it only once the
// calls running on it have returned.
//
// The library is imported as "tallybook": .NET on Windows loads tallybook.dll (beside the program
// or on the DLL search path); Mono elsewhere maps that name to libtallybook.so.1 through
// Tallybook.dll.config, which must sit beside Tallybook.dll. (.NET on Linux ignores that file and
// looks for libtallybook.so, which libtallybook-dev installs.)
using System;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

namespace Tallybook {

// The codes of include/tallybook.h.
public enum TallybookCode {
    Ok = 0,
    Invalid = -1,
    Refused = -2,
    QueueFull = -3,
    CollectionOff = -4,
    Timeout = -5,
    Lost = -6,
    Resources = -7
}

// A call answered a code other than Ok: Code is that code (a newer library may answer one that
// TallybookCode does not name), Message the library's line for it after the call's name.
public sealed class TallybookException : Exception {
    public TallybookException(string call, int code) : base(call + ": " + Native.StrError(code)) { Code = (TallybookCode)code; }
    public TallybookCode Code { get; private set; }
}

// The functions of include/tallybook.h. C int is 32 bits, unsigned 32 bits unsigned and
// unsigned long long 64 bits wherever the library is built.
internal static class Native {
    const string Library = "tallybook";

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "tallybook_open")]
    internal static extern int Open(byte[] settingsPath, out RecorderHandle handle);

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "tallybook_record")]
    internal static extern int Record(RecorderHandle handle, byte[] hit);

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "tallybook_flush")]
    internal static extern int Flush(RecorderHandle handle, uint timeoutMs);

    // Takes the raw pointer: only RecorderHandle.ReleaseHandle calls it.
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "tallybook_close")]
    internal static extern int Close(IntPtr handle, uint timeoutMs);

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "tallybook_dropped")]
    internal static extern ulong Dropped(RecorderHandle handle);

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "tallybook_strerror")]
    static extern IntPtr StrErrorPointer(int code);

    static readonly UTF8Encoding Strict = new UTF8Encoding(false, true);

    // `text` as NUL-terminated UTF-8. ArgumentNullException, or ArgumentException for a text with
    // a NUL (the library would read another text) or a lone surrogate (no UTF-8 for it).
    internal static byte[] Utf8z(string text, string what) {
        if (text == null) throw new ArgumentNullException(what);
        if (text.IndexOf('\0') >= 0) throw new ArgumentException("embedded NUL character", what);
        byte[] bytes = new byte[Strict.GetByteCount(text) + 1];
        Strict.GetBytes(text, 0, text.Length, bytes, 0);
        return bytes;
    }

    // The library's line for `code` (static text, never freed).
    internal static string StrError(int code) {
        IntPtr text = StrErrorPointer(code);
        int length = 0;
        while (Marshal.ReadByte(text, length) != 0) ++length;
        byte[] bytes = new byte[length];
        Marshal.Copy(text, bytes, 0, length);
        return Encoding.UTF8.GetString(bytes);
    }
}

// Owns one tallybook handle: ReleaseHandle closes it (waiting CloseTimeoutMs), once no call runs
// on it any more, whether the recorder was closed or only collected.
public sealed class RecorderHandle : SafeHandle {
    // A plain monitor, not an event: the finalizer may release the handle after an event object
    // of its own has been finalized.
    readonly object releaseLock = new object();
    bool released;
    int closeResult;

    RecorderHandle() : base(IntPtr.Zero, true) {}

    public override bool IsInvalid { get { return handle == IntPtr.Zero; } }

    internal uint CloseTimeoutMs = 5000;

    // Waits until the handle is released; tallybook_close's code.
    internal int WaitReleased() {
        lock (releaseLock) {
            while (!released) Monitor.Wait(releaseLock);
            return closeResult;
        }
    }

    protected override bool ReleaseHandle() {
        int result = Native.Close(handle, CloseTimeoutMs);
        lock (releaseLock) {
            closeResult = result;
            released = true;
            Monitor.PulseAll(releaseLock);
        }
        return true;  // the library frees the handle whatever close answers
    }
}

// One handle of the library. Dispose closes it with the time-out given to Open and never throws;
// Close reports hits lost at its time-out.
public sealed class Recorder : IDisposable {
    // The longest time-out the library takes (its unsigned milliseconds, about 49.7 days);
    // Timeout.InfiniteTimeSpan asks for it too.
    public static readonly TimeSpan LongestWait = TimeSpan.FromMilliseconds(uint.MaxValue);

    readonly RecorderHandle handle;
    int closeStarted;

    Recorder(RecorderHandle handle) { this.handle = handle; }

    // Opens a handle with the settings file `settingsPath`, or with null the file a tallybook run
    // reads. A settings file that cannot be read does not fail the open: nothing can then be
    // stored, as for a run. `closeTimeout` (default 5 s) is what Dispose and the finalizer wait.
    public static Recorder Open(string settingsPath = null, TimeSpan? closeTimeout = null) {
        uint closeMs = closeTimeout.HasValue ? Milliseconds(closeTimeout.Value, "closeTimeout") : 5000u;
        byte[] path = settingsPath == null ? null : Native.Utf8z(settingsPath, "settingsPath");
        RecorderHandle handle;
        int code = Native.Open(path, out handle);
        if (code != 0) {
            handle.Dispose();
            throw new TallybookException("open", code);
        }
        handle.CloseTimeoutMs = closeMs;
        return new Recorder(handle);
    }

    // Queues one hit; never waits for the disk, a lock or the network.
    public void Record(string hit) {
        int code = Native.Record(handle, Native.Utf8z(hit, "hit"));
        if (code != 0) throw new TallybookException("record", code);
    }

    // Waits at most `timeout` until every hit recorded before the call is committed
    // (TallybookCode.Timeout when the time-out comes first).
    public void Flush(TimeSpan timeout) {
        int code = Native.Flush(handle, Milliseconds(timeout, "timeout"));
        if (code != 0) throw new TallybookException("flush", code);
    }

    // The hits the full queue refused since the handle was opened.
    public ulong Dropped { get { return Native.Dropped(handle); } }

    public bool IsClosed { get { return handle.IsClosed; } }

    // Flushes, tries a last upload and frees the handle within `timeout`, once the calls running
    // on it have returned. TallybookCode.Lost when hits were not committed by then (the handle is
    // closed all the same). Closing a closed recorder does nothing.
    public void Close(TimeSpan timeout) {
        int code = CloseWaiting(Milliseconds(timeout, "timeout"));
        if (code != 0) throw new TallybookException("close", code);
    }

    public void Dispose() { CloseWaiting(handle.CloseTimeoutMs); }

    int CloseWaiting(uint timeoutMs) {
        if (Interlocked.Exchange(ref closeStarted, 1) != 0) return 0;
        handle.CloseTimeoutMs = timeoutMs;
        handle.Dispose();
        return handle.WaitReleased();
    }

    // A time-out as the library's unsigned milliseconds, rounded up so that a short positive wait
    // never becomes none.
    static uint Milliseconds(TimeSpan timeout, string what) {
        if (timeout == Timeout.InfiniteTimeSpan) return uint.MaxValue;
        double milliseconds = Math.Ceiling(timeout.TotalMilliseconds);
        if (milliseconds < 0 || milliseconds > uint.MaxValue)
            throw new ArgumentOutOfRangeException(what, timeout, "from zero to Recorder.LongestWait");
        return (uint)milliseconds;
    }
}

}  // namespace Tallybook
