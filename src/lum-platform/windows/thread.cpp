#include "lum-platform/thread.h"

#include <process.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>

#include "lum-platform/windows/win32.h"

namespace lum::platform {

namespace {

/// SetThreadDescription exists from Windows 10 version 1607 on: looked up
/// when a thread starts, so that the program still runs on older systems.
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

void name_current_thread(const std::string& name)
{
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (!kernel)
        return;
    const auto set_description = reinterpret_cast<SetThreadDescriptionFn>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
    if (set_description)
        set_description(::GetCurrentThread(), win32::widen(name).c_str());
}

struct Start {
    std::string name;
    std::function<void()> body;
};

unsigned __stdcall run(void* arg)
{
    {
        std::unique_ptr<Start> start(static_cast<Start*>(arg));
        name_current_thread(start->name);
        start->body();
    }
    detail::detached_thread_finished();
    return 0;
}

} // namespace

Result<void, IoError> spawn_detached(const std::string& name, size_t stack_bytes, std::function<void()> body)
{
    auto start = std::make_unique<Start>(Start{name, std::move(body)});
    detail::detached_thread_started();
    // _beginthreadex (not CreateThread) so that the C run-time sets the
    // thread up; the size reserves the stack rather than committing it.
    const uintptr_t thread = ::_beginthreadex(nullptr, unsigned(std::min<size_t>(stack_bytes, UINT_MAX)), run,
                                              start.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == 0) {
        const int error = errno;
        detail::detached_thread_finished();
        return fail(IoError::from_errno(error));
    }
    start.release(); // the thread owns it now
    // Detached: nobody waits on the handle.
    ::CloseHandle(reinterpret_cast<HANDLE>(thread));
    return {};
}

} // namespace lum::platform
