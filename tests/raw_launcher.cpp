// Starts a Windows program with an exact raw command line, for the tests of how the tool splits
// one: the runtime's own quoting, which starting a program from argv goes through, never sends
// some of the forms that users type (such as "" inside quotation marks).
//     raw_launcher.exe PROGRAM FILE
// runs PROGRAM with the command line "PROGRAM " followed by FILE's bytes (UTF-8), with this
// process's standard streams, and ends with its exit status.
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        return 120;
    }
    std::ifstream file(argv[2], std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    std::wstring wide(line.size() + 1, L'\0');
    const int count = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                          wide.data(), static_cast<int>(wide.size()));
    wide.resize(static_cast<std::size_t>(count < 0 ? 0 : count));
    std::wstring command = L"\"" + std::wstring(argv[1]) + L"\" " + wide;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (CreateProcessW(argv[1], command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process) == 0) {
        return 121;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 122;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return static_cast<int>(status);
}
