// Read ahead of each source of an ITK target that clang compiles (see suite_itk_clang).
// Debian's ITK 5.2 detects only GCC: its itk_compiler_detection.h has no clang branch and
// stops with "Unsupported compiler". While that one header is read, clang is shown as the
// GCC 12 it is compatible with; the macros are restored right after, and the header's
// include guard keeps ITK from reading it again.
#pragma once
#if defined(__cplusplus) && defined(__clang__) && !defined(ITK_COMPILER_DETECTION_H)
#pragma push_macro("__clang__")
#pragma push_macro("__GNUC__")
#pragma push_macro("__GNUC_MINOR__")
#undef __clang__
#undef __GNUC__
#undef __GNUC_MINOR__
#define __GNUC__ 12
#define __GNUC_MINOR__ 2
#include <itk_compiler_detection.h>
#pragma pop_macro("__GNUC_MINOR__")
#pragma pop_macro("__GNUC__")
#pragma pop_macro("__clang__")
#endif
