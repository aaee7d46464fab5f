// Waits of the module that keep its windows alive: pending messages are
// dispatched, never discarded, and a quit request met on the way is kept for
// the loop it belongs to.
#pragma once
#include <windows.h>

namespace kiv::win {

// Takes and dispatches every waiting message; a quit request is not
// dispatched but noted in `quit` and `quitCode`.
void DispatchPending(bool& quit, WPARAM& quitCode);

// Dispatches every waiting message; a quit request met is posted again.
void DispatchPendingMessages();

// Waits until one of `handles` is signalled (or the wait fails), dispatching
// messages meanwhile; a quit request met is posted again afterwards.
void WaitDispatching(const HANDLE* handles, DWORD count);

}  // namespace kiv::win
