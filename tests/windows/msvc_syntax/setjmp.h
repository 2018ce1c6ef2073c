// <setjmp.h> as Microsoft's C runtime declares it on x64, found ahead of
// mingw-w64's for the MSVC-mode syntax check: Clang's <intrin.h> declares
// _setjmp the Microsoft way, with one argument, and mingw-w64's header
// declares it with two. Nothing here calls either.
#pragma once

typedef struct {
    unsigned __int64 Part[2];
} SETJMP_FLOAT128;
typedef SETJMP_FLOAT128 jmp_buf[16];

#ifdef __cplusplus
extern "C" {
#endif
int __cdecl _setjmp(jmp_buf buffer);
__declspec(noreturn) void __cdecl longjmp(jmp_buf buffer, int value);
#ifdef __cplusplus
}
#endif
#define setjmp _setjmp
