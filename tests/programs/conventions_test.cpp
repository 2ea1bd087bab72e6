// Every program, run as a person runs it, follows the same conventions:
// --version prints its name and the one project version, --help shows the
// usage, and a usage error exits 2 with a readable message on standard error
// and nothing on standard output (so a script reading the output is never
// handed a complaint as data). One table; each build runs the programs it
// builds. On Windows each .exe's version record carries the version that
// its --version prints.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zv_version.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// posix_spawn below is handed this so each child program runs with the test process's own
// environment.
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;

// Bounds each program run. A run that outlasts it is killed and reported with status 99 on both
// platforms.
constexpr auto kRunLimit = std::chrono::seconds(30);

// status stays -1 when the program could not be started; out and err hold its captured standard
// output and standard error.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Reads the whole file as bytes and strips every '\r', so the expected texts can use "\n" alone on
// both platforms.
std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  std::string result = text.str();
  std::erase(result, '\r');  // Windows consoles' line ends
  return result;
}

#ifdef _WIN32
// Finds the folder of the running test executable; the programs under test are looked for beside
// it.
fs::path HereFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(std::wstring(path, length)).parent_path();
}

fs::path ProgramPath(const std::string& name) { return HereFolder() / (name + ".exe"); }

// Used only to give each test process its own temporary file names.
unsigned long ProcessId() { return GetCurrentProcessId(); }

// The handle is created inheritable so the child can use it as a standard stream. CREATE_ALWAYS
// truncates any file left from an earlier run.
HANDLE InheritableFile(const fs::path& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Each argument is quoted and widened byte by byte, which suits the plain ASCII arguments in the
// table.
int Spawn(const fs::path& program, const std::vector<std::string>& args, const fs::path& out,
          const fs::path& err) {
  std::wstring command = L"\"" + program.wstring() + L"\"";
  for (const std::string& arg : args) command += L" \"" + std::wstring(arg.begin(), arg.end()) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = InheritableFile(out);
  startup.hStdError = InheritableFile(err);
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                      &startup, &process);
  // The parent's copies are closed whether or not the start succeeded, so the child holds the only
  // write handles and the files can be read afterwards.
  CloseHandle(startup.hStdOutput);
  CloseHandle(startup.hStdError);
  if (!started) return -1;
  // On timeout the process is terminated with exit code 99, which GetExitCodeProcess then reports.
  const auto limit = static_cast<DWORD>(std::chrono::milliseconds(kRunLimit).count());
  if (WaitForSingleObject(process.hProcess, limit) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
  DWORD status = 99;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
#else
// Resolves the test binary through /proc/self/exe and looks for the program in the same folder.
fs::path ProgramPath(const std::string& name) { return fs::read_symlink("/proc/self/exe").parent_path() / name; }

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

int Spawn(const fs::path& program, const std::vector<std::string>& args, const fs::path& out,
          const fs::path& err) {
  // argv points into words, so words must outlive the posix_spawn call. The program path doubles
  // as argv[0], and a null pointer ends the list.
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, descriptors 1 and 2 are opened on the capture files, truncated, with owner-only
  // permissions.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  // posix_spawn returns an error number rather than setting errno; any nonzero value becomes
  // status -1.
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return -1;
  // Bounded: a program that took a usage error for a real run must not
  // hold the test for ever.
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  int status = 0;
  // Polls every 10 ms without blocking, so the deadline can be checked between polls.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return 99;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A normal exit gives its code. A signal gives 128 plus the signal number, so a SIGKILL reads as
  // 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

// Output goes to temporary files named after the program and this process id, so concurrent test
// processes do not share files. The files are removed through the error_code overload, so a failed
// removal does not throw.
Outcome RunProgram(const std::string& name, const std::vector<std::string>& args) {
  const fs::path folder = fs::temp_directory_path();
  const std::string stem = "zv-conventions-" + name + "-" + std::to_string(ProcessId());
  const fs::path out = folder / (stem + ".out"), err = folder / (stem + ".err");
  Outcome outcome;
  outcome.status = Spawn(ProgramPath(name), args, out, err);
  outcome.out = ReadFile(out);
  outcome.err = ReadFile(err);
  std::error_code ignored;
  fs::remove(out, ignored);
  fs::remove(err, ignored);
  return outcome;
}

struct UsageError {
  std::vector<std::string> args;
  std::string says;  // found in the message on standard error (ECMAScript regex)
};

struct Program {
  const char* name;
  std::vector<UsageError> usage_errors;
};

// Lets gtest print a parameter by its program name.
std::ostream& operator<<(std::ostream& os, const Program& program) { return os << program.name; }

// Formats arguments for SCOPED_TRACE: {"--links", "0"} gives "[--links 0]", and the empty argument
// list gives "[]".
std::string Words(const std::vector<std::string>& args) {
  std::string words;
  for (const std::string& arg : args) words += (words.empty() ? "" : " ") + arg;
  return "[" + words + "]";
}

class Conventions : public testing::TestWithParam<Program> {};

// The output must be exactly the name, one space, the project version and a newline, with nothing
// on standard error.
TEST_P(Conventions, VersionPrintsTheNameAndTheProjectVersion) {
  const Outcome run = RunProgram(GetParam().name, {"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string(GetParam().name) + " " + zv::kVersion + "\n");
  EXPECT_EQ(run.err, "");
}

// The help text must contain both the "Usage" and the "Examples" headings.
TEST_P(Conventions, HelpShowsTheUsageOnStandardOutput) {
  const Outcome run = RunProgram(GetParam().name, {"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Usage"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Examples"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
}

// Each misuse must exit 2 with empty standard output. regex_search only needs the pattern
// somewhere in standard error, not the whole message.
TEST_P(Conventions, UsageErrorsExitTwoWithAReadableMessageOnStandardErrorAlone) {
  for (const UsageError& misuse : GetParam().usage_errors) {
    SCOPED_TRACE(Words(misuse.args));
    const Outcome run = RunProgram(GetParam().name, misuse.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(std::regex_search(run.err, std::regex(misuse.says))) << "stderr: " << run.err;
  }
}

#ifdef _WIN32
// Reads one string from the record's string table. It returns "<missing>" when the key is absent,
// so a comparison fails with a readable value. It drops one character from the reported length as
// the terminator.
std::wstring VersionText(const std::vector<BYTE>& record, const wchar_t* name) {
  wchar_t key[128];
  swprintf(key, 128, L"\\StringFileInfo\\040904E4\\%ls", name);
  wchar_t* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(record.data(), key, reinterpret_cast<void**>(&value), &length)) return L"<missing>";
  return std::wstring(value, length > 0 ? length - 1 : 0);
}

TEST_P(Conventions, VersionRecordNamesTheProductAndCarriesTheVersionThatVersionPrints) {
  const std::wstring path = ProgramPath(GetParam().name).wstring();
  std::vector<BYTE> record(GetFileVersionInfoSizeW(path.c_str(), nullptr));
  ASSERT_FALSE(record.empty()) << "no version record";
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(record.size()), record.data()));

  const std::string printed = RunProgram(GetParam().name, {"--version"}).out;
  // Takes the text between the first space and the first newline. For "zvfleet A.B.C.D\n" that is
  // "A.B.C.D".
  const std::string number = printed.substr(printed.find(' ') + 1, printed.find('\n') - printed.find(' ') - 1);
  const std::wstring wide_number(number.begin(), number.end());
  EXPECT_EQ(VersionText(record, L"FileVersion"), wide_number);
  EXPECT_EQ(VersionText(record, L"ProductVersion"), wide_number);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Builds a four-part number from the high and low 16-bit halves of the fixed version words. The
  // printed version must therefore have four dotted parts to match.
  const std::wstring fixed_number = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                                    std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                                    std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
                                    std::to_wstring(LOWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(fixed_number, wide_number);

  const std::string name = GetParam().name;
  // The product name is the same for every program; the internal name and file name follow the
  // program's own name.
  EXPECT_EQ(VersionText(record, L"ProductName"), L"ZVUpdate");
  EXPECT_EQ(VersionText(record, L"InternalName"), std::wstring(name.begin(), name.end()));
  EXPECT_EQ(VersionText(record, L"OriginalFilename"), std::wstring(name.begin(), name.end()) + L".exe");
  EXPECT_NE(VersionText(record, L"LegalCopyright").find(L"ZVUpdate Developers"), std::wstring::npos);
  EXPECT_FALSE(VersionText(record, L"FileDescription").empty());
}
#endif

// Each program's misuse: an option it does not have, a number that is not
// one, and a number below the least its option takes. The messages name the
// value and say what is wrong with it, in words.
const char* const kNotANumber = R"(abc"? is not a (whole )?number)";

// zvload is tested only off Windows and zvdrive only on Windows. The zvfleet and zvconform rows
// carry otherwise valid arguments, so the bad option is the only error.
const Program kPrograms[] = {
    {"zvterminal",
     {{{"--no-such-option"}, "--no-such-option"},
      {{"--max-clients", "abc"}, kNotANumber},
      {{"--max-clients", "0"}, "0 is below the least value, 1"}}},
    {"zvfleet",
     {{{"info", "--no-such-option", "127.0.0.1"}, "--no-such-option"},
      {{"info", "--jobs", "abc", "127.0.0.1"}, kNotANumber},
      {{"info", "--jobs", "0", "127.0.0.1"}, "0 is below the least value, 1"}}},
    {"zvconform",
     {{{"--no-such-option", "--list"}, "--no-such-option"},
      {{"--machine", "abc", "--list"}, kNotANumber},
      {{"--machine", "0", "--list"}, "0 is below the least value, 1"}}},
#ifndef _WIN32
    {"zvload",
     {{{"--no-such-option"}, "--no-such-option"},
      {{"--links", "abc"}, kNotANumber},
      {{"--links", "0"}, "0 is below the least value, 1"}}},
#else
    {"zvdrive",
     {{{"--no-such-option"}, "--no-such-option"},
      {{"wait-window", "abc"}, kNotANumber},
      {{"wait-window", "-1"}, "-1 is below the least value, 0"},
      {{}, "no verb given"},
      {{"fly"}, "unknown verb fly"},
      {{"set-ip"}, "missing address"},
      {{"ip", "extra"}, "too many arguments"}}},
#endif
};

// Each instance is named after its program, so a failure names the program in the test name.
INSTANTIATE_TEST_SUITE_P(EveryProgram, Conventions, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

}  // namespace
