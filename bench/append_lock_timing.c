/* append_lock_timing.c - what the append lock costs per record on Windows
 * (the benchmark suite is Linux-only). Three loops of N records of 48 bytes
 * to a file opened for appending, as the library opens it: WriteFile alone,
 * WriteFile between LockFileEx and UnlockFileEx on a byte far past the data
 * (what each append of the library does), and zbtrace_LogMessage with file
 * output on and no size limit. Prints nanoseconds per record for each.
 * Built with the windows preset (build/windows/bin/zb_append_timing.exe);
 * run it in an empty directory: zb_append_timing [N]. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <zbtrace.h>

static double now_ns(void) {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return (double)c.QuadPart * 1e9 / (double)f.QuadPart;
}

static HANDLE open_append(const char *path) {
    return CreateFileA(path, FILE_APPEND_DATA | GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
}

static double plain(int n, int lock) {
    static const char rec[] = "Info: a record of forty-eight bytes in all....\r\n";
    HANDLE h = open_append(lock ? "locked.txt" : "plain.txt");
    double t0;
    int i;
    if (h == INVALID_HANDLE_VALUE) return -1;
    t0 = now_ns();
    for (i = 0; i < n; ++i) {
        OVERLAPPED o;
        DWORD w = 0;
        memset(&o, 0, sizeof o);
        o.Offset = 0xFFFFFFFEu;
        o.OffsetHigh = 0x7FFFFFFFu;
        if (lock) LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o);
        WriteFile(h, rec, sizeof rec - 1, &w, NULL);
        if (lock) UnlockFileEx(h, 0, 1, 0, &o);
    }
    t0 = (now_ns() - t0) / n;
    CloseHandle(h);
    return t0;
}

static double library(int n) {
    static trace_context ctx;
    FILE *cfg = fopen("timing.cfg", "w");
    double t0;
    int i;
    if (cfg == NULL) return -1;
    fputs("net.cli.trace.output.file=true\nnet.cli.trace.output.file.filename=library.txt\n"
          "net.cli.result.output.console=false\n", cfg);
    fclose(cfg);
    strcpy(ctx.cfg_file_name, "timing.cfg");
    ctx.host_ptr = &ctx;
    ctx.config_notice_off = 1;
    if (zbtrace_Initialize(&ctx) != 0) return -1;
    t0 = now_ns();
    for (i = 0; i < n; ++i) zbtrace_LogMessage(&ctx, i, "timing", "library", 0, "a record of some %d bytes\n", 48);
    return (now_ns() - t0) / n;
}

int main(int argc, char **argv) {
    const int n = argc > 1 ? atoi(argv[1]) : 100000;
    if (n <= 0) return 2;
    printf("WriteFile alone:              %8.0f ns per record\n", plain(n, 0));
    printf("WriteFile under the lock:     %8.0f ns per record\n", plain(n, 1));
    printf("zbtrace_LogMessage, no limit: %8.0f ns per record\n", library(n));
    return 0;
}
