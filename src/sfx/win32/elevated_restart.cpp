/*
 * Implements both ends of the handover between the first copy and the elevated one:
 * StartElevatedCopy runs in the first process, ReadRestartChannel in the second. The Channel is a
 * local of StartElevatedCopy, so every return from there wipes and closes it, and the wait before
 * the last return keeps it alive while the copy reads. Both ends rely on the same memory layout
 * and on RestartSignalName for the event's name, so a change to either must suit both.
 */
#include "sfx/win32/elevated_restart.h"

#include <shellapi.h>

#include "sfx/logic/run_flow.h"
#include "sfx/win32/message_wait.h"
#include "sfx/win32/system_library.h"
#include "sfx/win32/win32_text.h"
#include "support/secure_zero.h"
#include "support/text.h"
#include "support/text_format.h"

namespace kiv::win {
namespace {

// The command line's share in UTF-16 units, 0x20000 / 2 = 65,536 with the final zero; it is also
// the offset at which the password starts.
constexpr size_t kCommandUnits = kChannelCommandBytes / sizeof(wchar);

// 16 random bytes from the system's generator; the clock and the process id
// only where that generator is missing (the name must then still be new).
void RandomBytes(uint8_t (&out)[16]) {
  using GenRandomFn = BOOLEAN(WINAPI*)(PVOID, ULONG);
  auto genRandom =
      reinterpret_cast<GenRandomFn>(reinterpret_cast<void*>(SystemProcedure(L"advapi32.dll", "SystemFunction036")));
  if (genRandom != nullptr && genRandom(out, sizeof out)) return;
  LARGE_INTEGER counter = {};
  QueryPerformanceCounter(&counter);
  uint64_t mix = uint64_t(counter.QuadPart) ^ (uint64_t(GetCurrentProcessId()) << 32) ^ GetTickCount();
  for (int i = 0; i < 16; ++i) {
    // One multiply-and-add step modulo 2^64 per byte. The top byte is taken because the low bits
    // of such a sequence repeat after short periods.
    mix = mix * 6364136223846793005ull + 1442695040888963407ull;
    out[i] = uint8_t(mix >> 56);
  }
}

// Writes 7 prefix characters, 32 hex digits and a zero, so `out` must hold at least 40 units.
void ChannelName(wchar* out) {
  static const char kHex[] = "0123456789abcdef";
  uint8_t random[16];
  RandomBytes(random);
  size_t n = 0;
  for (const char* p = "kivsfx-"; *p != 0; ++p) out[n++] = wchar(*p);
  for (uint8_t b : random) {
    out[n++] = wchar(kHex[b >> 4]);
    out[n++] = wchar(kHex[b & 15]);
  }
  out[n] = 0;
}

// The objects of one channel, closed (the memory wiped first) on destruction.
class Channel {
 public:
  ~Channel() {
    if (view_ != nullptr) {
      SecureZero(view_, kChannelBytes);
      UnmapViewOfFile(view_);
    }
    if (memory_ != nullptr) CloseHandle(memory_);
    if (signal_ != nullptr) CloseHandle(signal_);
  }

  // Both objects under a fresh random name; an existing object of that name
  // (someone else's) is never used.
  bool Create() {
    for (int attempt = 0; attempt < 4; ++attempt) {
      ChannelName(name_);
      HANDLE memory = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kChannelBytes, W(name_));
      // Creating a mapping under a taken name succeeds and opens the existing object, so the last
      // error has to be read at once, before another call changes it.
      bool fresh = memory != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
      if (!fresh) {
        if (memory != nullptr) CloseHandle(memory);
        continue;
      }
      wchar_t signalName[kRestartChannelCap + 8];
      RestartSignalName(name_, signalName, kRestartChannelCap + 8);
      // A manual-reset event that starts unset: once set it stays set, so a copy that is done
      // before the wait begins is still noticed.
      HANDLE signal = CreateEventW(nullptr, TRUE, FALSE, signalName);
      fresh = signal != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
      if (!fresh) {
        if (signal != nullptr) CloseHandle(signal);
        // A taken signal name discards the memory as well, because both names derive from the one
        // that the next attempt draws anew.
        CloseHandle(memory);
        continue;
      }
      // The handles are stored before the view is mapped, so the destructor closes them if mapping
      // fails.
      memory_ = memory;
      signal_ = signal;
      view_ = static_cast<wchar*>(MapViewOfFile(memory_, FILE_MAP_WRITE, 0, 0, kChannelBytes));
      return view_ != nullptr;
    }
    return false;
  }

  // Needs a successful Create. The password goes to a fixed offset, however short the command line
  // is, so the reader finds it without a length field.
  void Write(const wchar* commandLine, const wchar* password) {
    CopyBounded(view_, commandLine, kCommandUnits);
    CopyBounded(view_ + kCommandUnits, password, kPasswordCap);
  }

  const wchar* Name() const { return name_; }
  HANDLE Signal() const { return signal_; }

 private:
  wchar name_[kRestartChannelCap] = {};
  HANDLE memory_ = nullptr;
  HANDLE signal_ = nullptr;
  wchar* view_ = nullptr;
};

}  // namespace

void RestartSignalName(const wchar* name, wchar_t* out, size_t capacity) {
  wchar signal[kRestartChannelCap + 8];
  FormatText(signal, kRestartChannelCap + 8, u"%s.read", name);
  CopyBounded(K(out), signal, capacity);
}

HANDLE StartElevatedCopy(const FrontEndState& state, const wchar* destination, const wchar_t* commandLine,
                         const wchar_t* verb) {
  Channel channel;
  if (!channel.Create()) return nullptr;
  wchar parameters[4 * kNameCap + kRestartChannelCap + 32];
  if (!ElevatedRestartParameters(destination, state, channel.Name(), parameters,
                                 sizeof parameters / sizeof(wchar)))
    return nullptr;
  // The channel is filled before the start, since the copy may read it as soon as it runs.
  channel.Write(commandLine != nullptr ? K(commandLine) : u"", state.passwordOverride);

  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  // No error box of the shell: a failed start ends with the module's own.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_DDEWAIT | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = verb;
  info.lpFile = W(state.moduleFileName);
  info.lpParameters = W(parameters);
  info.lpDirectory = L".";
  info.nShow = SW_SHOWNORMAL;
  // The shell can report success without giving a process handle; there would then be nothing to
  // wait on or return.
  if (!ShellExecuteExW(&info) || info.hProcess == nullptr) return nullptr;
  // The channel stays open until the copy has read it (or has ended without).
  HANDLE ends[2] = {channel.Signal(), info.hProcess};
  WaitDispatching(ends, 2);
  // The caller owns this handle and has to close it, also when the copy has already ended.
  return info.hProcess;
}

bool ReadRestartChannel(FrontEndState& state) {
  if (!state.elevatedRestart || state.restartChannel[0] == 0) return false;
  HANDLE memory = OpenFileMappingW(FILE_MAP_READ, FALSE, W(state.restartChannel));
  if (memory == nullptr) return false;
  const auto* view = static_cast<const wchar*>(MapViewOfFile(memory, FILE_MAP_READ, 0, 0, 0));
  if (view == nullptr) {
    CloseHandle(memory);
    return false;
  }
  // Nothing is read beyond the view, whatever size its maker gave it.
  MEMORY_BASIC_INFORMATION region = {};
  // The region is counted in whole pages: with 4 KB pages, 0x20000 + 256 bytes become 0x21000, or
  // 67,584 units. A failed query counts as zero units, and nothing is read.
  size_t units = VirtualQuery(view, &region, sizeof region) != 0 ? region.RegionSize / sizeof(wchar) : 0;
  size_t commandUnits = units < kCommandUnits ? units : kCommandUnits;
  size_t length = 0;
  while (length < commandUnits && view[length] != 0) ++length;
  // Without a zero inside the limit the text has no known end, and the variable is left as it was.
  if (length < commandUnits) SetEnvironmentVariableW(L"sfxcmd", W(view));
  if (units >= kCommandUnits + kPasswordCap) {
    const wchar* password = view + kCommandUnits;
    size_t passwordLength = 0;
    while (passwordLength < kPasswordCap && password[passwordLength] != 0) ++passwordLength;
    // An empty or unterminated password leaves passwordOverride unchanged.
    if (passwordLength > 0 && passwordLength < kPasswordCap) CopyBounded(state.passwordOverride, password, kPasswordCap);
  }
  // The view is released before the signal is set, because the signal lets the first copy wipe and
  // close the memory.
  UnmapViewOfFile(view);
  CloseHandle(memory);
  wchar_t signalName[kRestartChannelCap + 8];
  RestartSignalName(state.restartChannel, signalName, kRestartChannelCap + 8);
  // If the event cannot be opened, the first copy goes on waiting until this process ends.
  if (HANDLE signal = OpenEventW(EVENT_MODIFY_STATE, FALSE, signalName)) {
    SetEvent(signal);
    CloseHandle(signal);
  }
  return true;
}

}  // namespace kiv::win
