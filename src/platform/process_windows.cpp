/*
 * Runs a program to its end and collects its output, its error output and its exit code, with an
 * optional deadline. run_process finds the executable, makes the pipes, starts the child with just
 * its three standard handles, and then serves each pipe on a thread of its own, because a full
 * pipe would block the child. With a deadline the child also lives in a job object, so that it can
 * be ended together with what it started. Order matters throughout: the parent's copies of the
 * child's pipe ends are closed before the readers start, and a late job is killed before the
 * threads are joined.
 */
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/windows_command_line.h"

namespace kivo {

namespace {

// Owns one Windows handle and closes it exactly once, which is why copying is deleted. Both
// INVALID_HANDLE_VALUE and null count as empty, since CreateFileW reports failure with the first
// and other calls with the second.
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
        // Marking the handle empty lets run_process close a pipe end early without the destructor
        // closing it a second time.
        value = INVALID_HANDLE_VALUE;
    }
};

// wchar_t is 16 bits wide on Windows, so the UTF-16 units are copied one to one and a surrogate
// pair stays two units.
std::wstring widen(std::string_view utf8) {
    std::u16string units = utf8_to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

// A path whose attributes cannot be read counts as no file, and so does a folder, even one named
// like a program.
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
    // Another extension does not count as one: "tool" gives "tool.exe" and "tool.com", and
    // "tool.bat" gives "tool.bat.exe" and "tool.bat.com", so the batch file itself is not a
    // candidate.
    std::vector<std::wstring> names;
    if (ends_with(L".exe") || ends_with(L".com")) {
        names.push_back(name);
    } else {
        names.push_back(name + L".exe");
        names.push_back(name + L".com");
    }
    // A name with a separator or a drive colon already says where the program is, so PATH is not
    // searched for it.
    if (name.find_first_of(L"\\/:") != std::wstring::npos) {
        for (const std::wstring& candidate : names) {
            if (is_file(candidate)) {
                return candidate;
            }
        }
        return error(os_error_text(ERROR_FILE_NOT_FOUND));
    }
    // With no buffer the call returns the size including the final null; the second call returns
    // the length without it. A length that is not below the size means that the variable grew in
    // between, and the list is then treated as empty.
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
        // Advancing here, before the checks below, keeps the `continue` for an empty folder from
        // looping forever. After the last folder, start is one past the list's size, which ends
        // the loop.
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
    // "\\?\UNC\server\share" loses its 8-character prefix and becomes "\\server\share";
    // "\\?\C:\work" has its colon at index 5 and becomes "C:\work". Other extended forms, such as
    // volume names, have no such plain form here and stay as they are.
    std::wstring plain = folder;
    if (folder.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        plain = L"\\\\" + folder.substr(8);
    } else if (folder.rfind(L"\\\\?\\", 0) == 0 && folder.size() >= 6 && folder[5] == L':') {
        plain = folder.substr(4);
    }
    // MAX_PATH counts the final null, so the plain form must be strictly shorter; otherwise the
    // folder is returned as it came.
    return plain.size() < MAX_PATH ? plain : folder;
}

// A pipe whose `child` end the program inherits; the other end stays here.
Status create_pipe(Handle& ours, Handle& child, bool child_reads) {
    // Both ends are created inheritable, and ours loses that mark below. They go into their owners
    // before that call, so a failure there still closes both.
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &security, 0)) {
        return error(last_os_error_text());
    }
    ours.value = child_reads ? write_end : read_end;
    child.value = child_reads ? read_end : write_end;
    if (!SetHandleInformation(ours.value, HANDLE_FLAG_INHERIT, 0)) {
        return error(last_os_error_text());
    }
    return {};
}

void read_all(HANDLE pipe, std::string& target,
              const std::function<void(std::string_view)>& on_output = {}) {
    char buffer[65536];
    for (;;) {
        DWORD read = 0;
        // ReadFile fails once the last write end is closed and the pipe is empty, which is the
        // normal end of the output. Other failures end the loop the same way, keeping what was
        // read so far.
        if (!ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) || read == 0) {
            return;
        }
        target.append(buffer, read);
        if (on_output) {
            on_output(std::string_view(buffer, read));
        }
    }
}

// Writes all of `input`, then closes the pipe; a program that stops reading
// early (a broken pipe) just gets less.
void write_all(Handle& pipe, const std::string& input) {
    size_t written = 0;
    while (written < input.size()) {
        // WriteFile takes a 32-bit count, so the input goes out in pieces of at most 1 MiB: 2.5
        // MiB takes pieces of 1, 1 and 0.5 MiB if each is written whole.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(input.size() - written, 1 << 20));
        DWORD done = 0;
        if (!WriteFile(pipe.value, input.data() + written, chunk, &done, nullptr)) {
            break;
        }
        written += done;
    }
    // Closing our end is what gives the program end of file on its standard input; without it, a
    // program that reads to the end would wait forever.
    pipe.reset();
}

// "PATH=C:\bin" gives "PATH", and "=C:=C:\work" gives "=C:". An entry without a separator is a
// name as a whole. The result points into the entry and must not outlive it.
std::wstring_view variable_name(std::wstring_view entry) {
    // A name may start with "=" (the per-drive folders "=C:=C:\..."): the
    // separator is the first "=" after the first character.
    size_t equals = entry.find(L'=', 1);
    return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

// The lengths are passed because a view need not end in a null. Case is ignored, as Windows does
// for variable names, so "Path" and "PATH" are the same.
bool same_name(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// This process's environment with the changes applied, as the block that
// CreateProcessW takes: "NAME=value" entries, each ended by a null, the block
// by another, sorted by name without regard to case as Windows requires.
std::wstring environment_block(const EnvironmentChanges& changes) {
    std::vector<std::wstring> entries;
    if (wchar_t* inherited = GetEnvironmentStringsW()) {
        // Each entry ends with a null, and an empty entry marks the end of the block.
        for (const wchar_t* entry = inherited; *entry != L'\0'; entry += wcslen(entry) + 1) {
            entries.emplace_back(entry);
        }
        FreeEnvironmentStringsW(inherited);
    }
    for (const auto& [name, value] : changes) {
        std::wstring wide_name = widen(name);
        // Old entries go first, so a change to "PATH" replaces an inherited "Path" instead of
        // standing beside it. A change without a value stops there and so removes the variable.
        std::erase_if(entries, [&](const std::wstring& entry) {
            return same_name(variable_name(entry), wide_name);
        });
        if (value) {
            entries.push_back(wide_name + L"=" + widen(*value));
        }
    }
    // The names are compared, not the whole entries: "=" sorts after the digits, so comparing
    // whole entries would put "A1=x" before "A=x", although the name "A" comes before "A1".
    std::stable_sort(entries.begin(), entries.end(),
                     [](const std::wstring& a, const std::wstring& b) {
                         std::wstring_view name_a = variable_name(a);
                         std::wstring_view name_b = variable_name(b);
                         return CompareStringOrdinal(name_a.data(), static_cast<int>(name_a.size()),
                                                     name_b.data(), static_cast<int>(name_b.size()),
                                                     TRUE) == CSTR_LESS_THAN;
                     });
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    // An empty block still needs two nulls. With entries, the last one's null and the final one
    // make that pair.
    if (entries.empty()) {
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// A job whose programs all end when it is closed: nothing the program started
// outlives a kill, nor this process.
Result<HANDLE> create_kill_job() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        return error(last_os_error_text());
    }
    // The kill-on-close limit is accepted only through the extended structure. The caller owns the
    // returned job and must close it, which is also what triggers the kill.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        // The text is taken before CloseHandle, which could replace the last error.
        std::string text = last_os_error_text();
        CloseHandle(job);
        return error(text);
    }
    return job;
}

// After a kill: waits a little for the job's programs to be gone, so that what
// they held (files, locks) is free when the call returns.
void wait_for_job_end(HANDLE job) {
    // At most 400 rounds of 5 ms, so about 2 seconds or somewhat more, as Sleep may run over. A
    // failed query ends the wait too.
    for (int round = 0; round < 400; ++round) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                       sizeof accounting, nullptr) ||
            accounting.ActiveProcesses == 0) {
            return;
        }
        Sleep(5);
    }
}

// Counts the output readers still running, so that the wait for them can
// have a deadline.
class ReadersLeft {
  public:
    explicit ReadersLeft(int count) : m_count(count) {}
    void one_done() {
        std::lock_guard lock(m_mutex);
        --m_count;
        m_done.notify_all();
    }
    // True when the count reached zero, false when the deadline came first. The count is checked
    // under the lock, so a reader that finished before the wait began is not missed.
    bool wait_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(m_mutex);
        return m_done.wait_until(lock, deadline, [&] { return m_count == 0; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    int m_count;
};

}  // namespace

// Failures to find or start the program come back as errors; a program that ran and failed is a
// success here, with its exit code in the output. The call blocks until the program has ended and
// its pipes are drained.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options) {
    // Taken before the search and the start, so both count against the deadline.
    const auto started = std::chrono::steady_clock::now();
    Result<std::wstring> application = find_program(widen(program));
    KIVO_TRY(application);
    std::wstring command_line =
        L"\"" + application.value() + L"\"" + widen(windows_argument_list(args));

    // Each stays empty until it is filled; in_write does so when there is no input, and that later
    // decides whether a writer thread is needed.
    Handle out_read, out_write, err_read, err_write, in_read, in_write;
    KIVO_TRY(create_pipe(out_read, out_write, false));
    KIVO_TRY(create_pipe(err_read, err_write, false));
    // Without input the child reads from NUL, which gives end of file at once, rather than from
    // this process's own input.
    if (options.input.empty()) {
        SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        in_read.value = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &security, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (in_read.value == INVALID_HANDLE_VALUE) {
            return error(last_os_error_text());
        }
    } else
        KIVO_TRY(create_pipe(in_write, in_read, true));

    // Stays empty without a deadline, and the checks below rely on that. With one, closing it on
    // return also ends programs that the child left running.
    Handle job;
    if (options.deadline) {
        Result<HANDLE> made = create_kill_job();
        KIVO_TRY(made);
        job.value = made.value();
    }

    // Only these three handles are inherited, even when other threads create
    // inheritable handles at the same time.
    HANDLE inherited[3] = {in_read.value, out_write.value, err_write.value};
    SIZE_T list_size = 0;
    // This first call is expected to fail; it only reports how much memory the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_memory(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) {
        return error(last_os_error_text());
    }
    // Declared after list_memory and so destroyed before it, and only once the list has been
    // initialized.
    struct ListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListGuard() { DeleteProcThreadAttributeList(list); }
    } list_guard{attributes};
    // The list keeps a pointer to `inherited` rather than a copy, so the array must live until
    // CreateProcessW has run.
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
        return error(last_os_error_text());
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in_read.value;
    startup.StartupInfo.hStdOutput = out_write.value;
    startup.StartupInfo.hStdError = err_write.value;
    startup.lpAttributeList = attributes;

    std::wstring environment = environment_block(without_inherited_secrets(options.environment));
    // Suspended until it is in its job, so that nothing it starts escapes.
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
    if (job.value != INVALID_HANDLE_VALUE) {
        flags |= CREATE_SUSPENDED;
    }
    std::wstring folder = options.working_folder.empty()
                              ? std::wstring()
                              : plain_folder(options.working_folder.native());
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, hence the mutable buffer. Handle inheritance
    // must be on for the handle list to work, and a null folder makes the child start in this
    // process's current one.
    if (!CreateProcessW(application.value().c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        flags, environment.data(), folder.empty() ? nullptr : folder.c_str(),
                        &startup.StartupInfo, &info)) {
        return error(last_os_error_text());
    }
    Handle process, thread;
    process.value = info.hProcess;
    thread.value = info.hThread;
    if (job.value != INVALID_HANDLE_VALUE) {
        // On failure the child is still suspended and has run nothing, so it is ended here;
        // otherwise it would stay behind, suspended.
        if (!AssignProcessToJobObject(job.value, process.value)) {
            std::string text = last_os_error_text();
            TerminateProcess(process.value, 1);
            WaitForSingleObject(process.value, INFINITE);
            return error(text);
        }
        ResumeThread(thread.value);
    }
    // Only the child holds these ends now: end of file arrives when it ends.
    out_write.reset();
    err_write.reset();
    // If this read end stayed open here, write_all could block forever on a child that ended
    // without reading its input, instead of getting a broken pipe.
    in_read.reset();

    ProcessOutput output;
    // One thread per pipe, so that none can fill up while another is served.
    ReadersLeft readers(2);
    // options.on_error_output is called on this thread, not on the caller's, while run_process
    // waits below.
    std::thread err_reader([&] {
        read_all(err_read.value, output.err, options.on_error_output);
        readers.one_done();
    });
    std::thread out_reader([&] {
        read_all(out_read.value, output.out);
        readers.one_done();
    });
    std::thread input_writer;
    if (in_write.value != INVALID_HANDLE_VALUE) {
        input_writer = std::thread([&] { write_all(in_write, options.input); });
    }

    bool too_slow = false;
    if (options.deadline) {
        const auto deadline = started + *options.deadline;
        // The pipes stay open as long as any program holds a write end, so a grandchild that keeps
        // the output open can also use up the deadline.
        too_slow = !readers.wait_until(deadline);
        if (!too_slow) {
            // A program can close its outputs and go on running, so its end is awaited as well.
            // Rounding up turns 0.4 ms into 1 rather than 0, and the floor of 0 matters because -1
            // as a DWORD would be INFINITE.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            DWORD wait = static_cast<DWORD>(std::max<long long>(left.count(), 0));
            too_slow = WaitForSingleObject(process.value, wait) != WAIT_OBJECT_0;
        }
        if (too_slow) {
            // Ending the whole job closes the write ends it held, which lets the readers finish;
            // the joins below would otherwise wait as long as the programs run.
            TerminateJobObject(job.value, 1);
        }
    }
    // `output` is filled by the readers and must not be read or returned before both are joined.
    out_reader.join();
    err_reader.join();
    if (input_writer.joinable()) {
        input_writer.join();
    }
    WaitForSingleObject(process.value, INFINITE);
    // What was read before the kill is still returned; timed_out tells this -1 from a program's
    // own exit code.
    if (too_slow) {
        wait_for_job_end(job.value);
        output.timed_out = true;
        output.exit_code = -1;
        return output;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process.value, &code)) {
        return error(last_os_error_text());
    }
    // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
    output.exit_code = static_cast<int>(code);
    return output;
}

}  // namespace kivo
