/* A guard for the test programs, loaded into them with LD_PRELOAD (tests/CMakeLists.txt): it
 * ends a program of this build that calls setenv, putenv or unsetenv while the process has more
 * than one thread, with a message naming the variable and a stack trace.
 *
 * A change of the environment moves or rewrites the array that getenv on another thread may be
 * reading at that moment (glibc reallocates it as it grows): the toolkit, fontconfig, ONNX
 * Runtime and the worker pool read it from threads of their own, and such a race crashed the
 * GUI tests now and then inside getenv. Every program sets its environment at the start of main
 * instead (core/process_environment.h, tests/support/test_environment.h), when it is the only
 * thread, which this guard lets through.
 *
 * Only programs in this build's bin folder are guarded: the outside programs the tests start
 * (Blender, Python, FFmpeg) inherit LD_PRELOAD and are left alone. Built without the
 * sanitizers, so that it loads into those programs as they are. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The sanitizers' stack printer, where the program has one (it names files and lines). */
extern void __sanitizer_print_stack_trace(void) __attribute__((weak));

static int guarded; /* set once while the library loads, when the program is one of ours */

__attribute__((constructor)) static void DecideWhetherToGuard(void)
{
    char exe[PATH_MAX];
    char folder[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0 || realpath(TESSAVANT_BIN_DIR, folder) == NULL)
        return;
    exe[n] = '\0';
    char* slash = strrchr(exe, '/');
    if (slash == NULL)
        return;
    *slash = '\0';
    guarded = strcmp(exe, folder) == 0;
}

/* Entries of /proc/self/task: the process's threads. */
static int ThreadCount(void)
{
    DIR* dir = opendir("/proc/self/task");
    if (dir == NULL)
        return -1;
    int count = 0;
    const struct dirent* entry;
    while ((entry = readdir(dir)) != NULL)
        if (entry->d_name[0] != '.')
            ++count;
    closedir(dir);
    return count;
}

static void Check(const char* call, const char* variable)
{
    if (!guarded)
        return;
    const int threads = ThreadCount();
    if (threads <= 1)
        return;
    fprintf(stderr,
            "\nenv_guard: %s(\"%s\") while the process has %d threads: another thread may be reading the "
            "environment this moves. Set it at the start of main, before any thread starts.\n",
            call, variable ? variable : "", threads);
    if (__sanitizer_print_stack_trace) {
        __sanitizer_print_stack_trace();
    } else {
        void* frames[64];
        backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
    }
    abort();
}

/* The C library's own function of that name. */
static void* Next(const char* name)
{
    void* function = dlsym(RTLD_NEXT, name);
    if (function == NULL) {
        fprintf(stderr, "env_guard: no %s after this library\n", name);
        abort();
    }
    return function;
}

int setenv(const char* name, const char* value, int overwrite)
{
    Check("setenv", name);
    int (*next)(const char*, const char*, int) = (int (*)(const char*, const char*, int))Next("setenv");
    return next(name, value, overwrite);
}

int unsetenv(const char* name)
{
    Check("unsetenv", name);
    int (*next)(const char*) = (int (*)(const char*))Next("unsetenv");
    return next(name);
}

int putenv(char* text)
{
    Check("putenv", text);
    int (*next)(char*) = (int (*)(char*))Next("putenv");
    return next(text);
}

int clearenv(void)
{
    Check("clearenv", NULL);
    int (*next)(void) = (int (*)(void))Next("clearenv");
    return next();
}
