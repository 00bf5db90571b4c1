#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>

#include <cwctype>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/windows_command_line.h"

namespace kivo {

namespace {

struct Handle {
    HANDLE value = INVALID_HANDLE_VALUE;
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        if (value != INVALID_HANDLE_VALUE && value != nullptr) {
            CloseHandle(value);
        }
        value = INVALID_HANDLE_VALUE;
    }
};

std::wstring widen(std::string_view utf8) {
    std::u16string units = utf8_to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

bool is_file(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The program's full path from the PATH folders. Only .exe and .com files are
// taken: a batch file would run through cmd.exe, which interprets arguments.
Result<std::wstring> find_program(const std::wstring& name) {
    std::wstring lower = name;
    for (wchar_t& c : lower) {
        c = static_cast<wchar_t>(towlower(c));
    }
    auto ends_with = [&](std::wstring_view suffix) {
        return lower.size() >= suffix.size() &&
               lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    std::vector<std::wstring> names;
    if (ends_with(L".exe") || ends_with(L".com")) {
        names.push_back(name);
    } else {
        names.push_back(name + L".exe");
        names.push_back(name + L".com");
    }
    if (name.find_first_of(L"\\/:") != std::wstring::npos) {
        for (const std::wstring& candidate : names) {
            if (is_file(candidate)) {
                return candidate;
            }
        }
        return error(os_error_text(ERROR_FILE_NOT_FOUND));
    }
    DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring path_list(size, L'\0');
    if (size > 0) {
        DWORD length = GetEnvironmentVariableW(L"PATH", path_list.data(), size);
        path_list.resize(length < size ? length : 0);
    }
    size_t start = 0;
    while (start <= path_list.size()) {
        size_t end = path_list.find(L';', start);
        if (end == std::wstring::npos) {
            end = path_list.size();
        }
        std::wstring folder = path_list.substr(start, end - start);
        start = end + 1;
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
            folder = folder.substr(1, folder.size() - 2);
        }
        if (folder.empty()) {
            continue;
        }
        if (folder.back() != L'\\' && folder.back() != L'/') {
            folder += L'\\';
        }
        for (const std::wstring& candidate : names) {
            if (is_file(folder + candidate)) {
                return folder + candidate;
            }
        }
    }
    return error(os_error_text(ERROR_FILE_NOT_FOUND));
}

// Many programs mishandle a working folder in the extended-length form, so a
// path short enough for the plain form is handed over in that form.
std::wstring plain_folder(const std::wstring& folder) {
    std::wstring plain = folder;
    if (folder.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        plain = L"\\\\" + folder.substr(8);
    } else if (folder.rfind(L"\\\\?\\", 0) == 0 && folder.size() >= 6 && folder[5] == L':') {
        plain = folder.substr(4);
    }
    return plain.size() < MAX_PATH ? plain : folder;
}

Status create_pipe(Handle& read, Handle& write) {
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &security, 0)) {
        return error(last_os_error_text());
    }
    read.value = read_end;
    write.value = write_end;
    // Our end stays here.
    if (!SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0)) {
        return error(last_os_error_text());
    }
    return {};
}

void read_all(HANDLE pipe, std::string& target) {
    char buffer[65536];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) || read == 0) {
            return;
        }
        target.append(buffer, read);
    }
}

}  // namespace

Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const std::filesystem::path& working_folder) {
    Result<std::wstring> application = find_program(widen(program));
    if (!application) {
        return error(application.error());
    }
    std::wstring command_line =
        L"\"" + application.value() + L"\"" + widen(windows_argument_list(args));

    Handle out_read, out_write, err_read, err_write, input;
    if (Status made = create_pipe(out_read, out_write); !made) {
        return error(made.error());
    }
    if (Status made = create_pipe(err_read, err_write); !made) {
        return error(made.error());
    }
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    input.value = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (input.value == INVALID_HANDLE_VALUE) {
        return error(last_os_error_text());
    }

    // Only these three handles are inherited, even when other threads create
    // inheritable handles at the same time.
    HANDLE inherited[3] = {input.value, out_write.value, err_write.value};
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_memory(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) {
        return error(last_os_error_text());
    }
    struct ListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListGuard() { DeleteProcThreadAttributeList(list); }
    } list_guard{attributes};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
        return error(last_os_error_text());
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.value;
    startup.StartupInfo.hStdOutput = out_write.value;
    startup.StartupInfo.hStdError = err_write.value;
    startup.lpAttributeList = attributes;

    std::wstring folder =
        working_folder.empty() ? std::wstring() : plain_folder(working_folder.native());
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(application.value().c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info)) {
        return error(last_os_error_text());
    }
    Handle process, thread;
    process.value = info.hProcess;
    thread.value = info.hThread;
    // Only the child holds the write ends now: end of file arrives when it ends.
    out_write.reset();
    err_write.reset();
    input.reset();

    ProcessOutput output;
    // One thread per pipe, so that neither can fill up while the other is read.
    std::thread err_reader([&] { read_all(err_read.value, output.err); });
    read_all(out_read.value, output.out);
    err_reader.join();

    WaitForSingleObject(process.value, INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.value, &code)) {
        return error(last_os_error_text());
    }
    output.exit_code = static_cast<int>(code);
    return output;
}

}  // namespace kivo
