/*
 * Drains the thread's message queue, alone or while waiting on handles. A quit request is taken
 * out of the queue and posted again only when the work here is over, so it cannot cut the wait
 * short.
 */
#include "sfx/win32/message_wait.h"

namespace kiv::win {

void DispatchPending(bool& quit, WPARAM& quitCode) {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      quit = true;
      quitCode = message.wParam;
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void DispatchPendingMessages() {
  bool quit = false;
  WPARAM quitCode = 0;
  DispatchPending(quit, quitCode);
  if (quit) PostQuitMessage(int(quitCode));
}

void WaitDispatching(const HANDLE* handles, DWORD count) {
  bool quit = false;
  WPARAM quitCode = 0;
  for (;;) {
    DispatchPending(quit, quitCode);
    // MWMO_INPUTAVAILABLE: messages that arrived before this call wake it too.
    DWORD result = MsgWaitForMultipleObjectsEx(count, handles, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    // With two handles, a result of WAIT_OBJECT_0 + 2 means input, so the queue is drained again.
    if (result != WAIT_OBJECT_0 + count) break;  // signalled, or the wait failed
  }
  if (quit) PostQuitMessage(int(quitCode));
}

}  // namespace kiv::win
