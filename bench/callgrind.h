// Instruction counts for benchmarks whose times are too noisy on a shared
// machine: the bench starts itself again under callgrind, and only the calls
// of one function (an extern "C" name, so that nested or overloaded names
// cannot toggle the count) are counted.
#ifndef BENCH_CALLGRIND_H
#define BENCH_CALLGRIND_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include "../tests/test_support.h"

// The instructions callgrind counted while the command ran (a program and
// its arguments, quoted as the shell takes them), every thread and child, in
// the environment env ("NAME=value ..."), with the callgrind options given;
// -1 when valgrind is missing or the run failed.
inline long long bench_callgrind_command(const std::string &env, const std::string &options, const std::string &command)
{
    char out[] = "/tmp/vesk-bench-callgrind-XXXXXX";
    int fd = mkstemp(out);
    if (fd < 0)
        return -1;
    close(fd);
    std::string cmd = env + " valgrind --tool=callgrind --callgrind-out-file=" + ts_quote(out) + " " + options +
                      " " + command + " >/dev/null 2>&1";
    long long count = -1;
    FILE *f = ts_run(cmd) == 0 ? fopen(out, "r") : nullptr;
    char line[256];
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "totals:", 7) == 0)
            count = atoll(line + 7);
    if (f)
        fclose(f);
    unlink(out);
    return count;
}

// The same for this program run again with args.
inline long long bench_callgrind_run(const std::string &env, const std::string &options, const std::string &args)
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return -1;
    self[n] = 0;
    return bench_callgrind_command(env, options, ts_quote(self) + " " + args);
}

// The instructions counted inside function alone.
inline long long bench_callgrind(const char *function, const std::string &args)
{
    return bench_callgrind_run("", "--toggle-collect=" + ts_quote(function), args);
}

#endif
