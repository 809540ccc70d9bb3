// A host installed under directories of other scripts, run under the ANSI
// code page of this process's locale and as a host whose manifest sets the
// UTF-8 code page: configuration files as Notepad saves them (UTF-8 with and
// without the mark, UTF-16 LE with the mark, ANSI; CR LF), found beside the
// executable, and a trace file composed from a working directory of another
// script; long paths with and without the "\\?\" prefix.
//
// Arguments: the host, the host with the UTF-8 manifest, zbtrace.exe, the
// Event Log's message file, the code page the locale is expected to give.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring g_host, g_host_utf8, g_tool, g_msg_dll;
unsigned g_cp = 0;

std::wstring wide(const std::string &utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
    return w;
}

// The wide text in code page cp; false when it cannot hold every character.
bool in_code_page(UINT cp, const std::wstring &w, std::string *out) {
    BOOL lossy = FALSE;
    const bool utf8 = cp == CP_UTF8;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int n = WideCharToMultiByte(cp, flags, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                                      utf8 ? nullptr : &lossy);
    out->assign(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(cp, flags, w.data(), static_cast<int>(w.size()), &(*out)[0], n, nullptr,
                        utf8 ? nullptr : &lossy);
    return !lossy;
}

std::string utf16le(const std::string &utf8) {
    const std::wstring w = wide(utf8);
    std::string out = "\xFF\xFE";
    for (wchar_t c : w) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>((c >> 8) & 0xFF);
    }
    return out;
}

void write_file(const std::wstring &path, const std::string &data) {
    std::FILE *f = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

std::string read_file(const std::wstring &path) {
    std::string out;
    std::FILE *f = _wfopen(path.c_str(), L"rb");
    if (f == nullptr) return out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return out;
}

// Runs host with arguments in cwd; its standard output and error.
std::string run(const std::wstring &host, const std::wstring &cwd, const std::wstring &args = L"") {
    const std::wstring out_path = cwd + L"\\host-out.txt";
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE out = CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return "cannot create output file";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = out;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi = {};
    std::wstring cmd = L"\"" + host + L"\"" + (args.empty() ? L"" : L" " + args);
    const BOOL ok = CreateProcessW(host.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(), &si, &pi);
    CloseHandle(out);
    if (!ok) return "cannot start host";
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    std::string text = read_file(out_path);
    std::string lf; // the console's CR LF as LF
    for (char c : text)
        if (c != '\r') lf += c;
    return lf;
}

class WideNames : public testing::Test {
protected:
    void SetUp() override {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        base_ = std::wstring(tmp) + L"zbwide-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(base_.c_str(), nullptr);
    }
    void TearDown() override {
        // Left for a look when a case failed; the temporary tree is Wine's.
    }
    // A directory under the test's own, made.
    std::wstring dir(const std::string &utf8_name) {
        const std::wstring d = base_ + L"\\" + wide(utf8_name);
        CreateDirectoryW(d.c_str(), nullptr);
        return d;
    }
    // The host copied into dir; its path.
    std::wstring install(const std::wstring &host, const std::wstring &d) {
        const std::wstring to = d + L"\\wide_host.exe";
        EXPECT_TRUE(CopyFileW(host.c_str(), to.c_str(), FALSE));
        return to;
    }
    std::wstring base_;
};

const char kGreek[] = "\xCE\xA9mega";               // Ωmega
const char kJapanese[] = "\xE6\x97\xA5\xE6\x9C\xAC"; // 日本
const char kCyrillic[] = "\xD0\x96\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB"; // Журнал
// A trace file name in three scripts, with a character no ANSI code page
// holds, beyond the 16-bit plane.
const std::string kAnyScript = std::string(kCyrillic) + "-" + kGreek + "-" + kJapanese + "-\xF0\x9F\x98\x80.txt";

// Whose code page is UTF-8, by its manifest, and whose is the locale's.
struct host_kind {
    const char *what;
    bool utf8;
};
const host_kind kHosts[] = {{"code page of the locale", false}, {"UTF-8 code page by manifest", true}};

// The configuration beside a host installed under a directory of another
// script is found, and its trace file, composed from a working directory of
// a third script, is written where the name says: for a file with a UTF-8
// or UTF-16 mark under every code page, for one without a mark when the
// code page is UTF-8 (else it is warned about).
TEST_F(WideNames, HostUnderAnyScriptReadsItsConfiguration) {
    ASSERT_EQ(GetACP(), g_cp) << "the locale gives another ANSI code page";
    for (const char *install_name : {kGreek, kJapanese}) {
        for (const host_kind &h : kHosts) {
            const std::wstring inst = dir(std::string(install_name) + (h.utf8 ? "-u" : ""));
            install(h.utf8 ? g_host_utf8 : g_host, inst);
            const std::wstring work = inst + L"\\" + wide(kCyrillic);
            CreateDirectoryW(work.c_str(), nullptr);
            const UINT cp = h.utf8 ? CP_UTF8 : g_cp;
            std::string install_narrow;
            if (!in_code_page(cp, inst, &install_narrow)) install_narrow.clear();

            struct form {
                const char *what;
                std::string bytes;
                bool names_exact; // the trace file gets the name as written
                bool warned;      // "looks like UTF-8 without a byte-order mark"
            };
            const std::string text = "# as Notepad saves it\r\nnet.cli.trace.output.file=true\r\n"
                                     "net.cli.trace.output.file.filename=" + kAnyScript + "\r\n";
            const std::vector<form> forms = {
                {"UTF-8 with BOM", "\xEF\xBB\xBF" + text, true, false},
                {"UTF-16 LE (Unicode)", utf16le(text), true, false},
                {"UTF-8 without BOM", text, h.utf8, !h.utf8},
            };
            for (const form &f : forms) {
                SCOPED_TRACE(std::string(install_name) + ", " + h.what + ", " + f.what);
                write_file(inst + L"\\wide.cfg", f.bytes);
                const std::wstring trace = work + L"\\" + wide(kAnyScript);
                DeleteFileW(trace.c_str());
                const std::string out = run(inst + L"\\wide_host.exe", work);
                EXPECT_NE(out.find("rc=0\n"), std::string::npos) << out;
                EXPECT_NE(out.find("install=" + install_narrow + "\n"), std::string::npos) << out;
                EXPECT_EQ(out.find("looks like UTF-8 without a byte-order mark") != std::string::npos, f.warned)
                    << out;
                if (f.names_exact) {
                    EXPECT_NE(read_file(trace).find("wide host marker"), std::string::npos) << out;
                }
            }

            // A file in the ANSI code page names what that code page holds.
            SCOPED_TRACE(std::string(install_name) + ", " + h.what + ", ANSI");
            const std::wstring names[] = {wide(kJapanese), wide(kGreek), wide(kCyrillic), L"caf\u00E9"};
            for (const std::wstring &name : names) {
                std::string ansi;
                if (!in_code_page(cp, name + L".txt", &ansi)) continue;
                write_file(inst + L"\\wide.cfg",
                           "net.cli.trace.output.file=true\r\nnet.cli.trace.output.file.filename=" + ansi + "\r\n");
                const std::wstring trace = work + L"\\" + name + L".txt";
                DeleteFileW(trace.c_str());
                const std::string out = run(inst + L"\\wide_host.exe", work);
                EXPECT_NE(read_file(trace).find("wide host marker"), std::string::npos) << out;
                break;
            }

            // A UTF-16 value that is no name, in a character the code page
            // cannot hold: no value, and the tag is named.
            write_file(inst + L"\\wide.cfg", utf16le("net.cli.trace.generic.params.20=\xF0\x9F\x98\x80\r\n"));
            const std::string out = run(inst + L"\\wide_host.exe", work);
            EXPECT_EQ(out.find("Suspected value for tag: \"net.cli.trace.generic.params.20\"") != std::string::npos,
                      !h.utf8)
                << out;
        }
    }
}

// The tool installed under a directory of another script: dirs names it (a
// character the code page lacks as '?' on output that is not UTF-8),
// eventlog register finds the message file beside it and registers it by
// its UTF-16 name, and check --json gives the library's texts in UTF-8.
TEST_F(WideNames, ToolUnderAnyScript) {
    for (const char *install_name : {kGreek, kJapanese}) {
        SCOPED_TRACE(install_name);
        const std::wstring inst = dir(std::string("tool-") + install_name);
        const std::wstring tool = inst + L"\\zbtrace.exe";
        ASSERT_TRUE(CopyFileW(g_tool.c_str(), tool.c_str(), FALSE));
        ASSERT_TRUE(CopyFileW(g_msg_dll.c_str(), (inst + L"\\zozazoru_msg.dll").c_str(), FALSE));
        std::string shown;
        BOOL lossy = FALSE;
        const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, inst.data(), static_cast<int>(inst.size()),
                                          nullptr, 0, "?", &lossy);
        shown.assign(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, inst.data(), static_cast<int>(inst.size()), &shown[0], n, "?",
                            &lossy);
        std::string visible; // as the tool shows bytes from 0x80 outside UTF-8
        for (unsigned char c : shown) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            visible += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string(hex);
        }
        const std::string dirs = run(tool, inst, L"dirs");
        EXPECT_NE(dirs.find("installation directory: " + visible + "\n"), std::string::npos) << dirs;

        const std::wstring source = L"ZbWide" + std::to_wstring(GetCurrentProcessId());
        const std::string reg = run(tool, inst, L"eventlog register " + source);
        EXPECT_NE(reg.find("zbtrace: registered event source "), std::string::npos) << reg;
        wchar_t file[1024] = {};
        DWORD bytes = sizeof file;
        const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + source;
        EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"EventMessageFile", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ |
                                   RRF_NOEXPAND, nullptr, file, &bytes),
                  ERROR_SUCCESS);
        EXPECT_EQ(std::wstring(file), inst + L"\\zozazoru_msg.dll");
        run(tool, inst, L"eventlog unregister " + source);

        // A value in the code page's bytes comes out of check --json in
        // UTF-8.
        for (const std::wstring &name : {wide(kCyrillic), wide(kGreek), wide(kJapanese), std::wstring(L"caf\u00E9")}) {
            std::string ansi;
            if (!in_code_page(g_cp, name, &ansi)) continue;
            write_file(inst + L"\\wide.cfg", "net.cli.trace.generic.params.20=" + ansi + "\r\n");
            const std::string json = run(tool, inst, L"check --json -c wide.cfg");
            std::string utf8;
            in_code_page(CP_UTF8, name, &utf8);
            EXPECT_NE(json.find("\"value\": \"" + utf8 + "\""), std::string::npos) << json;
            // The file found, by its own name.
            std::string file;
            in_code_page(CP_UTF8, inst + L"\\wide.cfg", &file);
            std::string escaped;
            for (char c : file) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
            EXPECT_NE(json.find("\"file\": \"" + escaped + "\""), std::string::npos) << json;
            break;
        }
    }
}

// A composed path of more than 260 characters is refused whatever the
// manifest and the "\\?\" prefix; one of 260 characters with the prefix
// is written.
TEST_F(WideNames, LongPathsStopAt260Characters) {
    for (const host_kind &h : kHosts) {
        SCOPED_TRACE(h.what);
        const std::wstring inst = dir(std::string("long") + (h.utf8 ? "-u" : ""));
        install(h.utf8 ? g_host_utf8 : g_host, inst);
        for (const std::size_t chars : {std::size_t{260}, std::size_t{261}}) {
            // The directory and the name on lines of their own: a line
            // holds 255 characters.
            const std::wstring deep = inst + L"\\" + std::wstring(120, L'd');
            CreateDirectoryW(deep.c_str(), nullptr);
            const std::wstring dir = L"\\\\?\\" + deep;
            ASSERT_LT(dir.size() + 6, chars);
            const std::wstring name = std::wstring(chars - dir.size() - 5, L'n') + L".txt";
            const std::wstring path = dir + L"\\" + name;
            ASSERT_EQ(path.size(), chars);
            std::string narrow_dir, narrow_name;
            ASSERT_TRUE(in_code_page(h.utf8 ? CP_UTF8 : g_cp, dir, &narrow_dir));
            ASSERT_TRUE(in_code_page(h.utf8 ? CP_UTF8 : g_cp, name, &narrow_name));
            write_file(inst + L"\\wide.cfg", "net.cli.trace.output.file=true\r\nnet.cli.trace.output.file.dir=" +
                                                 narrow_dir + "\r\nnet.cli.trace.output.file.filename=" +
                                                 narrow_name + "\r\n");
            const std::string out = run(inst + L"\\wide_host.exe", inst);
            const std::string content = read_file(deep + L"\\" + name);
            if (chars == 260) {
                EXPECT_NE(out.find("rc=0\n"), std::string::npos) << out;
                EXPECT_NE(content.find("wide host marker"), std::string::npos) << out;
            } else {
                EXPECT_NE(out.find("rc=1\n"), std::string::npos) << out;
                EXPECT_NE(out.find("Suspected file name: "), std::string::npos) << out;
                EXPECT_EQ(content, "");
            }
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    int wargc = 0;
    wchar_t **wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
    if (wargv == nullptr || wargc < 6) {
        std::fprintf(stderr, "usage: wide_driver HOST HOST_UTF8 ZBTRACE MESSAGE_DLL CODE_PAGE\n");
        return 2;
    }
    g_host = wargv[wargc - 5];
    g_host_utf8 = wargv[wargc - 4];
    g_tool = wargv[wargc - 3];
    g_msg_dll = wargv[wargc - 2];
    g_cp = static_cast<unsigned>(std::wcstoul(wargv[wargc - 1], nullptr, 10));
    return RUN_ALL_TESTS();
}
