/*
 * Runs a program to its end with posix_spawn and returns its exit code and output. Standard output
 * and error go to two unnamed temporary files, read back only after the child has ended.
 */
#include "platform/testing/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/files.h"

extern char** environ;

namespace platform::testing {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string ReadAll(std::FILE* file) {
  std::string text;
  // The child wrote through duplicates of this descriptor, which share its position, so that now
  // stands after the output.
  std::rewind(file);
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  return text;
}

}  // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
  ProgramRun run;
  // Anonymous files rather than pipes: nothing to drain while the child runs.
  const File out(std::tmpfile()), err(std::tmpfile());
  if (!out || !err) {
    run.whyNot = "no temporary file for the output: " + SystemErrorText(errno);
    return run;
  }
  std::vector<char*> argv;
  // The pointers borrow from `program` and `args`, which outlive the call; the casts only satisfy
  // the signature of posix_spawn.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fileno(out.get()), 1);
  posix_spawn_file_actions_adddup2(&actions, fileno(err.get()), 2);
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno, and does not search PATH.
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    run.whyNot = "cannot start \"" + program + "\": " + SystemErrorText(error);
    return run;
  }
  int status = 0;
  // A signal handled by this process can interrupt the wait before `status` is filled in.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // After a signal the code stays -1, but the output written until then is still returned.
  if (WIFEXITED(status))
    run.code = WEXITSTATUS(status);
  else
    run.whyNot = "\"" + program + "\" was ended by signal " + std::to_string(WTERMSIG(status));
  run.out = ReadAll(out.get());
  run.err = ReadAll(err.get());
  return run;
}

}  // namespace platform::testing
