// The self-extracting modules' share of the C++ runtime, linked into the
// modules only (never into kivpack or the tests).
//
// The modules are built without exceptions: nothing in them throws or
// catches. The static C++ library's own error paths (allocation failure, a
// container grown past its limit, the terminate handler that names the
// exception's type) would still pull in its exception machinery: the unwinder,
// the exception objects and a full name demangler, about a third of a module.
// These definitions take their place and end the program at once, which is
// what an uncaught exception would have done.
//
// The allocation functions are the standard replaceable ones. The nothrow
// forms still return a null pointer when memory runs out: the core checks
// for that where it uses them (its large buffers come from its own heap
// functions).
#include <cstdlib>
#include <new>

namespace {
[[noreturn]] void OutOfMemory() { std::abort(); }

void* Allocate(std::size_t size) noexcept { return std::malloc(size ? size : 1); }
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  OutOfMemory();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

// The C++ library's throw helpers, as its headers call them from containers
// and strings.
namespace std {
[[noreturn]] void __throw_bad_alloc() { OutOfMemory(); }
[[noreturn]] void __throw_bad_array_new_length() { OutOfMemory(); }
[[noreturn]] void __throw_length_error(const char*) { std::abort(); }
[[noreturn]] void __throw_logic_error(const char*) { std::abort(); }
[[noreturn]] void __throw_out_of_range(const char*) { std::abort(); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { std::abort(); }
[[noreturn]] void __throw_invalid_argument(const char*) { std::abort(); }
}  // namespace std

// An uncaught exception cannot happen without exceptions; the handler that
// would describe one is replaced so that its demangler stays out.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
