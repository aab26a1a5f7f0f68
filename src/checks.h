// Assertions of what the code relies on and cannot show by its types (such as
// what the split deflate's input ring must still hold). Debug, sanitizer and
// fuzz builds keep them (PZIP_CHECKS, or no NDEBUG): a broken rule is reported
// with its place and the process traps, so that a test or a fuzzer stops at
// the cause rather than at a wrong CRC much later. Release builds drop them,
// so a host is never stopped by one.
#ifndef PZIP_CHECKS_H
#define PZIP_CHECKS_H

#if defined(PZIP_CHECKS) || !defined(NDEBUG)
#define PZIP_CHECKS_KEPT 1
[[noreturn]] void FailCheck(const char *condition, const char *file, int line);
#define PZIP_ASSERT(condition) ((condition) ? static_cast<void>(0) : FailCheck(#condition, __FILE__, __LINE__))
#else
#define PZIP_CHECKS_KEPT 0
#define PZIP_ASSERT(condition) static_cast<void>(0)
#endif

#endif
