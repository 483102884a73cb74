// The idle source, start at logon, the single instance across processes and
// the client executable itself.
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "backend_fixture.h"
#include "shell/win32/autostart.h"
#include "shell/win32/single_instance.h"
#include "shell/win32/wide.h"

namespace velna::testing {
namespace {

namespace win32 = shell::win32;

// This is the folder of the running test executable, cut at its last backslash or slash. The probe
// and the client executable are expected to sit next to it.
std::wstring test_folder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L"\\/"));
}

// Starts a program of the test's folder; returns its process handle.
HANDLE start(const std::wstring& program, const std::wstring& arguments, HANDLE std_error = nullptr) {
    // CreateProcessW takes a writable command line whose first item is the program, and quoting
    // the path keeps a path with spaces as a single item.
    std::wstring command = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // With a handle given, standard output and standard error both go to it. Handles are inherited
    // only in that case, so that the child receives it.
    if (std_error) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = std_error;
        startup.hStdOutput = std_error;
    }
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, std_error != nullptr, 0, nullptr, nullptr,
                        &startup, &process))
        return nullptr;
    // Only the process handle is returned, so the thread handle is closed here.
    CloseHandle(process.hThread);
    return process.hProcess;
}

DWORD wait_exit(HANDLE process, DWORD limit_ms = 30000) {
    // On timeout the process is ended with 99 and 99 is returned, a status no test expects. The
    // handle is closed on both paths, so callers must not use it afterwards.
    if (WaitForSingleObject(process, limit_ms) != WAIT_OBJECT_0) {
        TerminateProcess(process, 99);
        CloseHandle(process);
        return 99;
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
}

std::string read_text(const std::wstring& path) {
    // Binary mode keeps the client's "\r\n" line end intact for the comparison.
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::wstring temp_file(const wchar_t* prefix) {
    wchar_t folder[MAX_PATH] = {}, path[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    // With 0 as the unique number, GetTempFileNameW creates the file empty, so a reader sees ""
    // until the probe appends its first line.
    GetTempFileNameW(folder, prefix, 0, path);
    return path;
}

TEST_F(BackendTest, IdleTimeGrowsWithoutInputAndStartsAgainAfterInput) {
    auto first = app->user_idle_ms();
    ASSERT_TRUE(first) << first.error().message;
    // After 1.5 s without input the idle time must have grown by at least 1 s, which leaves half a
    // second for scheduling.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto later = app->user_idle_ms();
    ASSERT_TRUE(later);
    EXPECT_GE(later.value(), first.value() + 1000);

    // Input anywhere on the desktop: a pointer move through the system's
    // input queue.
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = 5;
    input.mi.dy = 5;
    input.mi.dwFlags = MOUSEEVENTF_MOVE;
    ASSERT_EQ(SendInput(1, &input, sizeof input), 1u);
    // The idle time restarts at the move, so within the wait it must drop under one second.
    EXPECT_TRUE(eventually([&] {
        auto now = app->user_idle_ms();
        return now && now.value() < 1000;
    }));
}

struct QuoteCase {
    std::wstring argument;
    std::wstring quoted;
};

TEST(RunKey, ArgumentsAreQuotedAsTheCommandLineReadsThemBack) {
    // Backslashes are doubled only where a quote follows them. In "C:\dir with space\" the
    // trailing backslash is doubled so it does not escape the closing quote, and in a\\"b the two
    // backslashes become four plus one more to escape the quote.
    for (const auto& c : std::vector<QuoteCase>{
             {L"--minimized", L"--minimized"},
             {L"", L"\"\""},
             {L"two words", L"\"two words\""},
             {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
             {L"C:\\dir with space\\", L"\"C:\\dir with space\\\\\""},
             {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
             {L"tab\there", L"\"tab\there\""},
         }) {
        EXPECT_EQ(win32::quote_argument(c.argument), c.quoted) << win32::narrow(c.argument);
        // Exactly two items must come back: the program path with its spaces, then the argument
        // unchanged.
        const std::wstring line = win32::run_command_line(L"C:\\Program Files\\VELNA\\velna-chat.exe", {c.argument});
        int count = 0;
        LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_TRUE(argv);
        ASSERT_EQ(count, 2) << win32::narrow(line);
        EXPECT_EQ(std::wstring(argv[0]), L"C:\\Program Files\\VELNA\\velna-chat.exe");
        EXPECT_EQ(std::wstring(argv[1]), c.argument) << win32::narrow(line);
        LocalFree(argv);
    }
}

TEST(RunKey, TheValueIsWrittenReadAndRemoved) {
    // The process id in the name keeps this value apart from other runs' entries in the user's Run
    // key.
    const std::string identifier = "com.velna.test.autostart" + std::to_string(GetCurrentProcessId());
    const std::wstring name = win32::widen(identifier);
    win32::RunKeyAutostart autostart(identifier, L"C:\\Program Files\\VELNA Chat\\velna-chat.exe", {"--minimized"});

    ASSERT_FALSE(autostart.is_enabled().value());
    ASSERT_TRUE(autostart.enable());
    wchar_t data[512] = {};
    // RegGetValueW takes and returns the size in bytes, not in characters.
    DWORD size = sizeof data;
    DWORD type = 0;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, win32::RUN_KEY, name.c_str(), RRF_RT_REG_SZ, &type, data, &size),
              ERROR_SUCCESS);
    // The stored command quotes the executable path and then appends the arguments.
    EXPECT_EQ(std::wstring(data), L"\"C:\\Program Files\\VELNA Chat\\velna-chat.exe\" --minimized");
    EXPECT_TRUE(autostart.is_enabled().value());

    // Task Manager's "disabled" keeps the value but takes it out of effect;
    // enabling again brings it back into effect.
    HKEY approved = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, win32::STARTUP_APPROVED_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &approved, nullptr),
              ERROR_SUCCESS);
    const BYTE disabled[12] = {3};
    RegSetValueExW(approved, name.c_str(), 0, REG_BINARY, disabled, sizeof disabled);
    RegCloseKey(approved);
    // With the approval record set this way, is_enabled reports false even though the Run value is
    // still there, and enable must put it back into effect.
    EXPECT_FALSE(autostart.is_enabled().value());
    ASSERT_TRUE(autostart.enable());
    EXPECT_TRUE(autostart.is_enabled().value());

    ASSERT_TRUE(autostart.disable());
    EXPECT_FALSE(autostart.is_enabled().value());
    // disable removes the value itself, so reading it now fails with ERROR_FILE_NOT_FOUND, and a
    // second disable still succeeds.
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, win32::RUN_KEY, name.c_str(), RRF_RT_ANY, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(autostart.disable()) << "removing a missing value succeeds";
}

TEST(SingleInstance, HandOversAreDecodedOnlyWhenWellFormed) {
    using win32::detail::decode_handover;
    using win32::detail::encode_handover;
    // The list holds an empty argument and a non-ASCII one, and both must come back unchanged
    // together with the working folder.
    const std::vector<std::string> args{"C:\\velna-chat.exe", "--minimized", "", "é"};
    auto encoded = encode_handover(args, "C:\\Users\\me");
    ASSERT_TRUE(encoded);
    auto decoded = decode_handover(*encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->args, args);
    EXPECT_EQ(decoded->cwd, "C:\\Users\\me");

    // Encoding refuses an argument that holds a NUL and one that is kMaxHandoverBytes long.
    EXPECT_FALSE(encode_handover({std::string("a\0b", 3)}, "C:\\"));
    EXPECT_FALSE(encode_handover({std::string(win32::detail::kMaxHandoverBytes, 'x')}, "C:\\"));
    // Each of these buffers must decode to nothing. Only the size is printed, since the bytes are
    // not readable text.
    for (const std::string& bad : {std::string(), std::string("C:\\\0", 4), std::string("C:\\\0prog", 8),
                                  std::string("C:\\\0\xff\0", 6)}) {
        EXPECT_FALSE(decode_handover(bad)) << bad.size();
    }
}

TEST(SingleInstance, ASecondProcessHandsItsArgumentsToTheFirstAndEndsWithZero) {
    const std::wstring probe = test_folder() + L"\\si_probe.exe";
    // The process id in the identifier keeps other runs of the probe from competing for it.
    const std::wstring id = L"com.velna.test.instance" + std::to_wstring(GetCurrentProcessId());
    const std::wstring first_out = temp_file(L"si1"), second_out = temp_file(L"si2");
    HANDLE first = start(probe, L"--id " + id + L" --out \"" + first_out + L"\"");
    ASSERT_TRUE(first);
    // The first probe must have claimed the identifier before the second starts, or both could
    // race to be first.
    ASSERT_TRUE(eventually([&] { return read_text(first_out) == "first\n"; }));

    HANDLE second = start(probe, L"--id " + id + L" --out \"" + second_out + L"\" -- --minimized \"two words\"");
    ASSERT_TRUE(second);
    // The second hands its arguments over and ends with 0. The first, expecting one hand-over by
    // default, then quits with 0 as well.
    EXPECT_EQ(wait_exit(second), 0u);
    EXPECT_EQ(read_text(second_out), "handed-over\n");
    EXPECT_EQ(wait_exit(first), 0u);
    const std::string received = read_text(first_out);
    // The hand-over carries the second process's whole argument list, the "--" separator included,
    // joined with "|". Only the tail is compared, because the head holds the probe's path and its
    // options.
    const std::string expected_tail = "|--|--minimized|two words\n";
    ASSERT_GE(received.size(), expected_tail.size());
    EXPECT_EQ(received.substr(received.size() - expected_tail.size()), expected_tail) << received;
    // rfind at position 0 checks that the file begins with the "first" line followed by an args
    // line.
    EXPECT_EQ(received.rfind("first\nargs ", 0), 0u) << received;

    // With the first one gone, the next is first again.
    const std::wstring third_out = temp_file(L"si3");
    HANDLE third = start(probe, L"--id " + id + L" --out \"" + third_out + L"\"");
    ASSERT_TRUE(eventually([&] { return read_text(third_out) == "first\n"; }));
    // The third probe would wait for a hand-over that never comes, so it is ended here.
    TerminateProcess(third, 0);
    CloseHandle(third);
    for (const auto& path : {first_out, second_out, third_out}) DeleteFileW(path.c_str());
}

TEST(Client, WithoutAWebViewHostTheClientSaysSoAndEndsWithOne) {
    const std::wstring err_path = temp_file(L"err");
    // The file handle is made inheritable so it can serve as the client's standard output and
    // error. The parent closes its own copy right after the start.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE err = CreateFileW(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(err, INVALID_HANDLE_VALUE);
    HANDLE client = start(test_folder() + L"\\velna-chat.exe", L"", err);
    CloseHandle(err);
    ASSERT_TRUE(client);
    // The client is expected to end with 1 and write a single line, because this build has no web
    // view host.
    EXPECT_EQ(wait_exit(client), 1u);
    // One line, ended as text lines are on Windows.
    EXPECT_EQ(read_text(err_path), "Erreur au démarrage de VELNA Chat: no web view host in this build\r\n");
    DeleteFileW(err_path.c_str());
}

}  // namespace
}  // namespace velna::testing
