#include "threads/CZR_Thread.h"

CZR_Thread::CZR_Thread() = default;

CZR_Thread::~CZR_Thread() {
    SignalStop();
    m_bRunning = false;
    OnStop();
    if (m_pThread) {
        m_pThread->Join(platform::kWaitInfinite);
        m_pThread.reset();
    }
    CollectLetGo();
    m_pStopEvent.reset();
}

void CZR_Thread::CollectLetGo() {
    if (!m_pLetGo) return;
    m_pLetGo->Join(platform::kWaitInfinite);
    m_pLetGo.reset();
}

void CZR_Thread::SetPriority(int priority) { m_nPriority = priority; }

int CZR_Thread::GetPriority() { return m_nPriority; }

bool CZR_Thread::Start() {
    if (m_bRunning) return false;
    // An earlier thread has ended (or is leaving Run, its flag already cleared): collect it
    // before its handles are replaced, since it may still use the stop event.
    if (m_pThread) {
        m_pThread->Join(platform::kWaitInfinite);
        m_pThread.reset();
    }
    CollectLetGo();
    m_bLetGo = false;
    m_pStopEvent = platform::AutoResetEvent::Create();
    auto thread = platform::NativeThread::CreateSuspended(&CZR_Thread::ThreadProc, this);
    if (!thread) return false;
    m_dwThreadId = thread->Id();
    thread->SetPriority(m_nPriority);
    m_pThread = std::move(thread);
    // Set before the thread runs, so that a Run that returns at once leaves it false.
    m_bRunning = true;
    m_pThread->Resume();
    return true;
}

bool CZR_Thread::Stop() {
    SignalStop();
    m_bRunning = false;
    OnStop();
    if (m_pThread) m_pThread->Join(platform::kWaitInfinite);
    CollectLetGo();
    return true;
}

bool CZR_Thread::IsRunning() { return m_bRunning; }

int32_t CZR_Thread::Resume() {
    m_bSuspended = false;
    return m_pThread ? m_pThread->Resume() : platform::kSuspendCountFailed;
}

int32_t CZR_Thread::Suspend() {
    m_bSuspended = true;
    return m_pThread ? m_pThread->Suspend() : platform::kSuspendCountFailed;
}

void CZR_Thread::SleepMs(uint32_t milliseconds) { platform::ThreadSleepMs(milliseconds); }

void CZR_Thread::OnStop() {}

void CZR_Thread::Terminate() {
    if (!m_pThread) return;
    m_bLetGo = true;
    m_pThread->Cancel();
    m_pThread->Join(platform::kWaitInfinite);
    m_pThread.reset();
}

int CZR_Thread::StopWait(uint32_t milliseconds) {
    m_bRunning = false;
    SignalStop();
    OnStop();
    if (m_pThread && m_pThread->Join(milliseconds)) return 0;
    // Bounded: the thread is cancelled and let go without waiting for it; a body blocked in a
    // call that is no cancellation point ends when that call returns.
    if (m_pThread) {
        m_bLetGo = true;
        m_pThread->Cancel();
        m_pLetGo = std::move(m_pThread);
    }
    m_bTerminated = true;
    return 0;
}

void CZR_Thread::OnThreadBegin() { SetRunning(true); }

void CZR_Thread::OnThreadEnd() { SetRunning(false); }

uint32_t CZR_Thread::GetId() { return m_dwThreadId; }

void CZR_Thread::ClearRunning() { m_bRunning = false; }

int CZR_Thread::Run() { return 0; }

void CZR_Thread::SetRunning(bool running) { m_bRunning = running; }

bool CZR_Thread::WaitForStop(uint32_t milliseconds) { return m_pStopEvent && m_pStopEvent->Wait(milliseconds); }

void CZR_Thread::ThreadProc(void* self) {
    auto* thread = static_cast<CZR_Thread*>(self);
    thread->OnThreadBegin();
    thread->Run();
    if (!thread->m_bLetGo) thread->OnThreadEnd();
}

void CZR_Thread::SignalStop() {
    if (m_pStopEvent) m_pStopEvent->Set();
}
