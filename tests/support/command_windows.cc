// RunProgram on Windows: CreateProcessW with a command line quoted as the
// C runtime splits it again, the standard streams on pipes or files, the
// two pipes drained by two threads so that neither fills and stalls the
// program. Texts are UTF-8 here and UTF-16 for the system.
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include <thread>

#include "tests/support/command.h"

#include "db/wide_text.h"

namespace agg::testing {
namespace {

// One argument as CommandLineToArgvW and the C runtime read it back:
// backslashes are literal except before a double quote.
void AppendQuoted(const std::wstring& arg, std::wstring* line) {
  if (!line->empty()) line->push_back(L' ');
  // An argument without white space or quotes goes in bare, backslashes and all. An empty one must
  // be quoted, or it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line->append(arg);
    return;
  }
  line->push_back(L'"');
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held back until the next character shows what they mean. Before a quote they
    // are doubled and one more escapes the quote: one backslash and a quote become three
    // backslashes and a quote. Before anything else they go out as counted.
    line->append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line->push_back(c);
  }
  // Backslashes at the end stand before the closing quote, so they are doubled to keep them from
  // escaping it.
  line->append(backslashes * 2, L'\\');
  line->push_back(L'"');
}

// Our environment with the command's changes, as CreateProcessW takes it.
std::wstring ChildEnvironment(const Command& command) {
  // The block is a run of NAME=value texts, each ended by a null character, with one more null
  // after the last.
  std::wstring block;
  wchar_t* env = GetEnvironmentStringsW();
  for (const wchar_t* e = env; *e != L'\0'; e += wcslen(e) + 1) {
    // Searching from index 1 makes the name of "=C:=C:\work" come out as "=C:" rather than empty.
    std::wstring entry = e;
    // Names begin after a possible leading '=' (the per-drive folders).
    std::string name = jet::Utf8FromWide(entry.substr(0, entry.find(L'=', 1)));
    bool changed = false;
    // Windows ignores case in variable names, so a change to "Path" must also replace "PATH".
    for (const auto& change : command.environment)
      changed |= _stricmp(change.first.c_str(), name.c_str()) == 0;
    if (!changed) block += entry + L'\0';
  }
  FreeEnvironmentStringsW(env);
  for (const auto& [name, value] : command.environment) {
    if (value) block += jet::WideFromUtf8(name + "=" + *value) + L'\0';
  }
  block += L'\0';
  return block;
}

// CreatePipe with no security attributes makes both ends private to this process. Marking only the
// write end keeps the read end out of the child.
HANDLE Inheritable(HANDLE h) {
  SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return h;
}

// The TRUE in the attributes makes the handle inheritable from the start. Writing replaces an
// existing file; reading needs one.
HANDLE OpenFile(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(jet::WideFromUtf8(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, write ? CREATE_ALWAYS : OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Takes over the handle and closes it. ReadFile fails once every write end is closed and the pipe
// is empty, which ends the loop.
void Drain(HANDLE h, std::string* out) {
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) out->append(buffer, got);
  CloseHandle(h);
}

}  // namespace

CommandResult RunProgram(const Command& command) {
  CommandResult result;
  if (command.argv.empty()) {
    result.err = "no program";
    return result;
  }
  // CreateProcessW does not search the path for a program passed as its first argument, so it is
  // found beforehand.
  std::string program = FindProgram(command.argv[0]);
  if (program.empty()) {
    result.err = "cannot run " + command.argv[0] + ": not found";
    return result;
  }
  std::wstring line;
  for (const std::string& a : command.argv) AppendQuoted(jet::WideFromUtf8(a), &line);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  // Our copies of the handles meant for the child, all closed once the launch has been tried.
  std::vector<HANDLE> child_ends;
  HANDLE out_read = nullptr, err_read = nullptr;
  auto pipe = [&](HANDLE* read_end) {
    HANDLE write_end = nullptr;
    CreatePipe(read_end, &write_end, nullptr, 0);
    child_ends.push_back(Inheritable(write_end));
    return write_end;
  };
  // Reading the NUL device gives end of file at once, which is the empty input.
  si.hStdInput =
      command.stdin_file.empty() ? OpenFile("NUL", false) : OpenFile(command.stdin_file, false);
  child_ends.push_back(si.hStdInput);
  si.hStdOutput =
      command.stdout_file.empty() ? pipe(&out_read) : OpenFile(command.stdout_file, true);
  if (!command.stdout_file.empty()) child_ends.push_back(si.hStdOutput);
  if (command.stderr_to_stdout) {
    // The handle is shared and not listed in child_ends a second time, so it is closed once.
    si.hStdError = si.hStdOutput;
  } else {
    si.hStdError =
        command.stderr_file.empty() ? pipe(&err_read) : OpenFile(command.stderr_file, true);
    if (!command.stderr_file.empty()) child_ends.push_back(si.hStdError);
  }
  std::wstring env = ChildEnvironment(command);
  std::wstring folder = jet::WideFromUtf8(command.folder);
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer.
  BOOL started = CreateProcessW(jet::WideFromUtf8(program).c_str(), line.data(), nullptr, nullptr,
                                TRUE, CREATE_UNICODE_ENVIRONMENT, env.data(),
                                folder.empty() ? nullptr : folder.c_str(), &si, &pi);
  // Taken before the CloseHandle calls below, which could change it.
  DWORD error = GetLastError();
  // Without this the pipes would keep a writer in this process and the drains would never finish.
  for (HANDLE h : child_ends) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  // The threads run even when the launch failed: the write ends are closed, so they end quickly
  // and close the read ends.
  std::thread out_thread, err_thread;
  if (out_read) out_thread = std::thread(Drain, out_read, &result.out);
  if (err_read) err_thread = std::thread(Drain, err_read, &result.err);
  if (started) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    result.exit_code = static_cast<int>(code);
    result.started = true;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  // The threads append to result, so they must finish before it is used or returned.
  if (out_thread.joinable()) out_thread.join();
  if (err_thread.joinable()) err_thread.join();
  if (!started)
    result.err = "cannot run " + command.argv[0] + " (error " + std::to_string(error) + ")";
  return result;
}

std::string FindProgram(const std::string& name) {
  auto exists = [](const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
  };
  std::wstring wide = jet::WideFromUtf8(name);
  bool has_folder = wide.find_first_of(L"\\/:") != std::wstring::npos;
  // Only the last path part counts: "a.b\prog" has no extension. With no separator, npos + 1 is 0
  // and the whole name is searched.
  bool has_extension = wide.find(L'.', wide.find_last_of(L"\\/") + 1) != std::wstring::npos;
  std::vector<std::wstring> names = {wide};
  // The .exe form goes first, so it wins over a file with the bare name.
  if (!has_extension) names.insert(names.begin(), wide + L".exe");
  if (has_folder) {
    for (const std::wstring& n : names) {
      if (exists(n)) return jet::Utf8FromWide(n);
    }
    return "";
  }
  wchar_t found[MAX_PATH];
  for (const std::wstring& n : names) {
    if (SearchPathW(nullptr, n.c_str(), nullptr, MAX_PATH, found, nullptr) > 0)
      return jet::Utf8FromWide(found);
  }
  return "";
}

std::string ThisProgram() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A result equal to the buffer size means the path was cut off, so the buffer is doubled and
    // the call repeated.
    if (n < path.size()) return jet::Utf8FromWide(path.substr(0, n));
    path.resize(path.size() * 2);
  }
}

std::vector<std::string> ProgramArguments(int, char**) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) args.push_back(jet::Utf8FromWide(wide[i]));
  // The array and its strings are one block, released by this single call.
  LocalFree(wide);
  return args;
}

void UseBinaryStandardStreams() {
  for (FILE* f : {stdin, stdout, stderr}) _setmode(_fileno(f), _O_BINARY);
}

}  // namespace agg::testing
