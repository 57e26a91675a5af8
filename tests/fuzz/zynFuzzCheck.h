#pragma once
// The checks of the fuzz targets: the promises of an entry point beyond "no
// crash, no sanitizer report". A broken promise stops the run with abort(),
// which libFuzzer reports together with the input, after a line naming the
// source file and line of the check and, where given, why.
//
// Macros, so that the line is the check's own: std::source_location is not
// there for every clang that builds the targets.
#include <cstdio>
#include <cstdlib>
#include <string>

[[noreturn]] inline void zynFuzzFail(const char* file, int line, const std::string& why = "") {
  std::fprintf(stderr, "%s: check at line %d failed %s\n", file, line, why.c_str());
  std::abort();
}

#define ZYN_FUZZ_FAIL(...) zynFuzzFail(__FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define ZYN_FUZZ_CHECK(condition) ((condition) ? (void)0 : ZYN_FUZZ_FAIL())
#define ZYN_FUZZ_CHECK_WHY(condition, why) ((condition) ? (void)0 : ZYN_FUZZ_FAIL(why))
