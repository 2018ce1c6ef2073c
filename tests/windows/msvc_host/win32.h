// The few Win32 declarations the Microsoft-ABI test host uses, written out
// here because this machine has no Windows SDK: the types, values and
// functions as the SDK declares them. They link against mingw-w64's
// KERNEL32 import library.
#pragma once

#include <cstddef>
#include <cstdint>

using HANDLE = void*;
using HMODULE = struct HINSTANCE__*;
using HRSRC = struct HRSRC__*;
using HGLOBAL = void*;
using DWORD = unsigned long;
using WORD = unsigned short;
using BOOL = int;

// DWORD is 32 bits unsigned here, so -11 wraps to 4294967285 (0xFFFFFFF5).
inline constexpr DWORD kStdOutputHandle = static_cast<DWORD>(-11);  // STD_OUTPUT_HANDLE
inline constexpr DWORD kGenericRead = 0x80000000u;                   // GENERIC_READ
inline constexpr DWORD kFileShareRead = 1;                           // FILE_SHARE_READ
inline constexpr DWORD kOpenExisting = 3;                            // OPEN_EXISTING
inline constexpr DWORD kHeapZeroMemory = 8;                          // HEAP_ZERO_MEMORY
inline constexpr DWORD kLoadAsDatafile = 0x2;                        // LOAD_LIBRARY_AS_DATAFILE
// A separate bit from kLoadAsDatafile, so the two can be combined with OR: 0x2 | 0x20 = 0x22.
inline constexpr DWORD kLoadAsImageResource = 0x20;                  // LOAD_LIBRARY_AS_IMAGE_RESOURCE
// The sublanguage sits above the low ten bits: (1 << 10) | 9 = 1033.
inline constexpr WORD kLanguageEnglishUs = 1033;                     // MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)

// A function because a constexpr variable cannot be initialised through reinterpret_cast.
// CreateFileW reports failure with this value, so a null check would miss it.
inline HANDLE invalidHandle() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }  // INVALID_HANDLE_VALUE
// The result carries a number in a pointer's type and must not be dereferenced. Windows reads it
// as an id only when it fits in 16 bits.
inline const wchar_t* intResource(uintptr_t id) { return reinterpret_cast<const wchar_t*>(id); }  // MAKEINTRESOURCEW

extern "C" {
__declspec(dllimport) HMODULE __stdcall LoadLibraryW(const wchar_t* file);
__declspec(dllimport) HMODULE __stdcall LoadLibraryExW(const wchar_t* file, HANDLE reserved, DWORD flags);
__declspec(dllimport) BOOL __stdcall FreeLibrary(HMODULE module);
__declspec(dllimport) void* __stdcall GetProcAddress(HMODULE module, const char* name);
// The type comes before the name, the reverse of FindResourceW; both are pointers to wchar_t, so
// swapped arguments still compile.
__declspec(dllimport) HRSRC __stdcall FindResourceExW(HMODULE module, const wchar_t* type, const wchar_t* name,
                                                      WORD language);
__declspec(dllimport) HGLOBAL __stdcall LoadResource(HMODULE module, HRSRC resource);
// The pointer leads into the loaded module, so it must not be freed and is good only until
// FreeLibrary unloads it.
__declspec(dllimport) void* __stdcall LockResource(HGLOBAL loaded);
__declspec(dllimport) DWORD __stdcall SizeofResource(HMODULE module, HRSRC resource);
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) BOOL __stdcall WriteFile(HANDLE file, const void* bytes, DWORD count, DWORD* written,
                                               void* overlapped);
// At the end of a file this succeeds with a count of zero, so the return value alone does not show
// that bytes arrived.
__declspec(dllimport) BOOL __stdcall ReadFile(HANDLE file, void* bytes, DWORD count, DWORD* read, void* overlapped);
__declspec(dllimport) HANDLE __stdcall CreateFileW(const wchar_t* file, DWORD access, DWORD share, void* security,
                                                   DWORD disposition, DWORD flags, HANDLE templateFile);
// The SDK's parameter is a LARGE_INTEGER pointer; int64_t has the same eight bytes, and C linkage
// keeps parameter types out of the symbol name.
__declspec(dllimport) BOOL __stdcall GetFileSizeEx(HANDLE file, int64_t* size);
__declspec(dllimport) BOOL __stdcall CloseHandle(HANDLE object);
__declspec(dllimport) HANDLE __stdcall HeapCreate(DWORD options, size_t initial, size_t maximum);
__declspec(dllimport) void* __stdcall HeapAlloc(HANDLE heap, DWORD flags, size_t bytes);
__declspec(dllimport) BOOL __stdcall HeapFree(HANDLE heap, DWORD flags, void* block);
__declspec(dllimport) BOOL __stdcall HeapDestroy(HANDLE heap);
__declspec(dllimport) wchar_t* __stdcall GetCommandLineW();
// Read it straight after the failing call, since a later call may overwrite the value.
__declspec(dllimport) DWORD __stdcall GetLastError();
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned exitCode);
}
