/*
 * Runs a program to its end with CreateProcessW and returns its exit code and output. Arguments
 * are quoted into the single command line Windows passes on, and the child writes to two temporary
 * files through inherited handles. Each file is read and deleted once the child has ended.
 */
#include "platform/testing/process.h"

#include "platform/files.h"
#include "platform/win32/win32.h"

namespace platform::testing {

namespace {

// One argument as CommandLineToArgvW (and the C runtime) read it back:
// quoted, with the backslashes before a quote, and those at the end,
// doubled.
std::wstring Quoted(const std::wstring& arg) {
  // Backslashes are held back until the next character shows whether they need doubling. An empty
  // argument still yields a pair of quotes, so it is not lost.
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, one backslash becomes three: two stand for itself and the third escapes the
    // quote. Before an ordinary character, as in a\b, it stays one.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  // The closing quote follows, so a final backslash, as in C:\dir\, is doubled; a single one would
  // escape that quote.
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// A temporary file the child inherits as one of its standard handles.
struct OutputFile {
  std::wstring path;
  win32::UniqueHandle handle;
};

bool OpenOutput(OutputFile& file, std::string& why) {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  // With 0 as its number, GetTempFileNameW picks an unused name and creates the file, which the
  // open below then replaces.
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"kvo", 0, name) == 0) {
    why = "no temporary file for the output: " + SystemErrorText(static_cast<int>(GetLastError()));
    return false;
  }
  file.path = name;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  file.handle.Reset(CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr));
  if (!file.handle.Valid()) {
    why = "cannot open " + win32::Narrow(name) + ": " +
          SystemErrorText(static_cast<int>(GetLastError()));
    return false;
  }
  return true;
}

std::string ReadAll(OutputFile& file) {
  std::string text;
  // The child's inherited handle shares its file position with this one, so reading has to go back
  // to the start.
  SetFilePointer(file.handle.Get(), 0, nullptr, FILE_BEGIN);
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(file.handle.Get(), buffer, sizeof buffer, &n, nullptr) && n > 0)
    text.append(buffer, n);
  // Closed before the deletion, because a file can linger while a handle to it is open. The file
  // can therefore be read only once.
  file.handle.Reset();
  DeleteFileW(file.path.c_str());
  return text;
}

}  // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
  ProgramRun run;
  OutputFile out, err;
  if (!OpenOutput(out, run.whyNot) || !OpenOutput(err, run.whyNot)) return run;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const win32::UniqueHandle input(CreateFileW(L"NUL", GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                              OPEN_EXISTING, 0, nullptr));

  const std::wstring application = win32::Widen(program);
  // The program's name comes first, as the child expects in argv[0]; which file to run is settled
  // separately by `application`.
  std::wstring commandLine = Quoted(application);
  for (const std::string& arg : args) commandLine += L" " + Quoted(win32::Widen(arg));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.Get();
  startup.hStdOutput = out.handle.Get();
  startup.hStdError = err.handle.Get();
  PROCESS_INFORMATION process{};
  // TRUE lets the child inherit handles; without it the three standard handles would mean nothing
  // there.
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    run.whyNot =
        "cannot start \"" + program + "\": " + SystemErrorText(static_cast<int>(GetLastError()));
    return run;
  }
  const win32::UniqueHandle thread(process.hThread);
  const win32::UniqueHandle child(process.hProcess);
  WaitForSingleObject(child.Get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.Get(), &code);
  // Codes from 0x80000000 up turn negative: a child ended by an access violation, 0xC0000005,
  // gives -1073741819 and leaves whyNot empty.
  run.code = static_cast<int>(code);
  run.out = ReadAll(out);
  run.err = ReadAll(err);
  return run;
}

}  // namespace platform::testing
