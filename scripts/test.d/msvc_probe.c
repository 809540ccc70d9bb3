/* probe.c - linked by an MSVC-style linker against zozazoru.lib alone,
 * without any C runtime: prints the library's version and exits. */
#define ZB_IMPORT __declspec(dllimport)
ZB_IMPORT const char *zbtrace_GetVersion(void);
ZB_IMPORT void *__stdcall GetStdHandle(unsigned long);
ZB_IMPORT int __stdcall WriteFile(void *, const void *, unsigned long, unsigned long *, void *);
ZB_IMPORT void __stdcall ExitProcess(unsigned);

void probe_start(void) {
    const char *v = zbtrace_GetVersion();
    unsigned long n = 0, written = 0;
    while (v[n]) ++n;
    WriteFile(GetStdHandle((unsigned long)-11), v, n, &written, 0);
    ExitProcess(0);
}
