/*
 * Sets up stores of files for the tests, runs the tool on them in a child process, and collects
 * what it printed and how it ended. A run goes from StartTool or StartToolIn, which build the
 * argument list, through StartInChild, which forks and redirects, to FinishTool, which drains the
 * output and reaps the child. FinishTool also closes the descriptors, so each RunningTool is to be
 * finished once. The environment decides which binary runs, and with it the path spelling that
 * tests expect.
 */
#include "store_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace wrnidx {

namespace {

namespace fs = std::filesystem;

// Reads errno, so call it straight after the failing call, before a close or another call can
// change the value.
[[noreturn]] void ThrowErrno(std::string_view what, std::string_view path) {
  throw std::runtime_error(std::string(what) + " " + std::string(path) + ": " +
                           std::strerror(errno));
}

// False at the end of the pipe.
bool ReadChunk(int fd, std::string& into) {
  char chunk[4096];
  ssize_t got = read(fd, chunk, sizeof chunk);
  // An interrupted read also returns true, with nothing appended, and the caller simply polls
  // again.
  if (got > 0) {
    into.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
  // A terminal's other side gives EIO once the tool has closed it.
  return got < 0 && errno == EINTR;
}

// Reads both pipes to their ends at once, so a tool that fills one of them cannot stall.
void ReadUntilClosed(int outFd, int errFd, std::string& out, std::string& err) {
  // A descriptor of -1 is allowed: poll ignores it, and it is not counted as open below.
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* targets[2] = {&out, &err};
  int open = 0;
  for (const pollfd& p : fds) {
    open += p.fd >= 0 ? 1 : 0;
  }
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      ThrowErrno("poll", "tool output");
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a hang-up with no data left arrives as POLLHUP
      // alone, and only the read then shows the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      if (!ReadChunk(fds[i].fd, *targets[i])) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

// The binary to run, and the program that runs it ("" to run it directly).
std::string ToolBinary() {
  const char* binary = std::getenv("WRNIDX_TEST_BINARY");
  // An empty variable counts as unset, so both fall back to the path compiled in.
  return binary != nullptr && binary[0] != '\0' ? binary : WRNIDX_BINARY;
}

std::string ToolWrapper() {
  const char* wrapper = std::getenv("WRNIDX_TEST_WRAPPER");
  return wrapper != nullptr ? wrapper : "";
}

}  // namespace

// Goes by the last four characters of the binary's path in either case, so "wrnidx.exe" counts.
// The size check keeps the subtraction from wrapping on shorter paths.
bool TestsWindowsBuild() {
  std::string binary = ToolBinary();
  return binary.size() >= 4 && UpperCaseAscii(binary.substr(binary.size() - 4)) == ".EXE";
}

// An empty result means that the affinity could not be read, not that no CPU is allowed.
std::vector<int> CpusOfThisProcess() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    return cpus;
  }
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      cpus.push_back(cpu);
    }
  }
  return cpus;
}

std::string Message(std::string_view id) {
  return "Message-ID: <" + std::string(id) + ">\r\nSubject: test\r\n\r\nBody\r\n";
}

// Every corpus file appears twice, under the same number in both folders. Numbers run from 1
// without gaps, but follow the directory iteration order, which is unspecified, so a test must not
// tie a number to a particular file.
std::map<std::string, std::string> CorpusStoreFiles(const std::string& corpus) {
  std::map<std::string, std::string> files;
  std::size_t number = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (!entry.is_regular_file() || entry.path().filename() == "SOURCES.md") {
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string name = std::to_string(++number) + ".art";
    files["CORPUS.FLD/" + name] = bytes;
    files["CORPUS.GRP/" + name] = bytes;
  }
  return files;
}

// The callback gets only the message number, not the folder: with 2 folders and 3 messages it sees
// "0", "1", "2" twice, so IDs made from it alone repeat across folders.
void TempStore::FillFolders(int folders, int messages,
                            const std::function<std::string(std::string_view)>& message) const {
  for (int d = 0; d < folders; ++d) {
    std::string folder = std::to_string(d);
    folder += ".FLD/";
    for (int i = 0; i < messages; ++i) {
      std::string number = std::to_string(i);
      WriteFile(folder + number + ".art", message(number));
    }
  }
}

std::string TempStore::DosName() const {
  return UpperCaseAscii(root().substr(root().rfind('/') + 1));
}

void TempStore::MakeDirectory(std::string_view relative) const {
  fs::create_directories(PathOf(relative));
}

// The target is stored as given and need not exist; a relative one is resolved from the link's own
// directory.
void TempStore::MakeSymlink(std::string_view target, std::string_view relative) const {
  std::string link = PathOf(relative);
  if (symlink(std::string(target).c_str(), link.c_str()) != 0) {
    ThrowErrno("symlink", link);
  }
}

void TempStore::MakeFifo(std::string_view relative) const {
  std::string path = PathOf(relative);
  if (mkfifo(path.c_str(), 0644) != 0) {
    ThrowErrno("mkfifo", path);
  }
}

void TempStore::SetMode(std::string_view relative, mode_t mode) const {
  std::string path = PathOf(relative);
  if (chmod(path.c_str(), mode) != 0) {
    ThrowErrno("chmod", path);
  }
}

std::string TempStore::SystemPathOf(std::string_view relative) const {
  if (!TestsWindowsBuild()) {
    return PathOf(relative);
  }
  std::string path = DosDrive() + PathOf(relative);
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Uses lstat, so a symlink whose target is missing still exists here.
bool TempStore::Exists(std::string_view relative) const {
  struct stat info;
  return lstat(PathOf(relative).c_str(), &info) == 0;
}

std::map<std::string, std::string> TempStore::Snapshot() const {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root())) {
    // The type is taken without following links, so symlinks, FIFOs and directories are left out;
    // comparing two snapshots does not show an empty directory that came or went.
    if (entry.symlink_status().type() == fs::file_type::regular) {
      std::string relative = fs::relative(entry.path(), root()).string();
      files[relative] = ReadFile(relative);
    }
  }
  return files;
}

std::vector<std::string> TempStore::ListNames(std::string_view relative) const {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(PathOf(relative))) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

RunningTool StartInChild(const std::string& directory, ToolOutput output,
                         const std::function<void()>& body) {
  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps these ends out of other tools started meanwhile. A write end inherited by
  // one of them would delay the end of output here until that tool exits too. The copies dup2
  // makes in the child lack the flag and survive exec.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    ThrowErrno("pipe", "tool output");
  }
  if (output == ToolOutput::kClosedPipe) {
    // With the only read end closed before the fork, the tool's first write to standard output
    // meets a broken pipe.
    close(outPipe[0]);
    outPipe[0] = -1;
  }
  std::string terminal;
  if (output == ToolOutput::kTerminal) {
    close(outPipe[0]);
    close(outPipe[1]);
    outPipe[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (outPipe[0] < 0 || grantpt(outPipe[0]) != 0 || unlockpt(outPipe[0]) != 0 ||
        ptsname(outPipe[0]) == nullptr) {
      ThrowErrno("posix_openpt", "tool output");
    }
    // Copied at once because ptsname returns a static buffer. The child opens this side itself, so
    // the parent has no write end to close.
    terminal = ptsname(outPipe[0]);
    outPipe[1] = -1;
  }
  pid_t child = fork();
  if (child < 0) {
    ThrowErrno("fork", directory);
  }
  if (child == 0) {
    // The tool must cope with SIGPIPE itself, whatever this test process does with it.
    signal(SIGPIPE, SIG_DFL);
    if (!terminal.empty()) {
      // Raw, so that the terminal hands on every byte as it is written (no CR before LF).
      outPipe[1] = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      termios mode;
      if (outPipe[1] < 0 || tcgetattr(outPipe[1], &mode) != 0) {
        _exit(126);
      }
      cfmakeraw(&mode);
      if (tcsetattr(outPipe[1], TCSANOW, &mode) != 0) {
        _exit(126);
      }
    }
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull < 0 || dup2(devNull, STDIN_FILENO) < 0 || dup2(outPipe[1], STDOUT_FILENO) < 0 ||
        dup2(errPipe[1], STDERR_FILENO) < 0 || chdir(directory.c_str()) != 0) {
      _exit(126);
    }
    body();
    // Reached only if body returns, as when exec fails. _exit skips the exit handlers and stdio
    // buffers copied from the test process.
    _exit(127);
  }
  // While the parent held a write end, reading would never reach the end of the output.
  if (outPipe[1] >= 0) {
    close(outPipe[1]);
  }
  close(errPipe[1]);
  return {child, outPipe[0], errPipe[0]};
}

ToolRun FinishTool(const RunningTool& running) {
  ToolRun run;
  // Drained before waiting: a tool blocked on a full pipe would never exit.
  ReadUntilClosed(running.outFd, running.errFd, run.out, run.err);
  int status = 0;
  while (waitpid(running.pid, &status, 0) < 0) {
    if (errno != EINTR) {
      ThrowErrno("waitpid", "tool");
    }
  }
  if (WIFEXITED(status)) {
    run.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // Follows the shell's convention: death by SIGINT, signal 2, gives 130.
    run.exitStatus = 128 + WTERMSIG(status);
  }
  return run;
}

RunningTool TempStore::StartTool(const std::vector<std::string>& args, ToolOutput output,
                                 const std::function<void()>& beforeExec) const {
  return StartToolIn("", args, output, beforeExec);
}

ToolRun TempStore::RunToolIn(std::string_view relative,
                             const std::vector<std::string>& args) const {
  return FinishTool(StartToolIn(relative, args));
}

RunningTool TempStore::StartToolIn(std::string_view relative, const std::vector<std::string>& args,
                                   ToolOutput output,
                                   const std::function<void()>& beforeExec) const {
  // Everything the child needs is prepared here: after fork it makes system calls only.
  const std::string binary = ToolBinary();
  const std::string wrapper = ToolWrapper();
  std::vector<std::string> words;
  if (wrapper.empty()) {
    words.push_back("wrnidx");
  } else {
    words.push_back(wrapper);
    words.push_back(binary);
  }
  words.insert(words.end(), args.begin(), args.end());
  const std::string& program = wrapper.empty() ? binary : wrapper;
  std::vector<char*> argv;
  // These pointers lead into the strings of words, so words must be complete before this loop and
  // stay unchanged until exec.
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  return StartInChild(PathOf(relative), output, [&] {
    if (beforeExec) {
      beforeExec();
    }
    // There is no PATH search, and the child has already changed directory, so a relative program
    // path would be looked up from the store directory.
    execv(program.c_str(), argv.data());
  });
}

ToolRun TempStore::RunTool(const std::vector<std::string>& args, ToolOutput output) const {
  return FinishTool(StartTool(args, output));
}

// Gives each bag file a second hard link outside the store, through which WhatIsLeft can examine
// the old file after a run. Both places must be on one file system.
void OldBagFiles::Plant() const {
  for (int i = 0; i < count_; ++i) {
    const std::string bag = directory_(i) + "/FOLDER.BAG";
    const std::string other = elsewhere_.PathOf(std::to_string(i) + ".old");
    // Clearing both names allows repeated planting: link fails if its new name exists. A missing
    // file is fine, so the results are ignored.
    std::remove(store_.PathOf(bag).c_str());
    std::remove(other.c_str());
    store_.WriteFile(bag, "old bag " + std::to_string(i) + "\r\n");
    if (::link(store_.PathOf(bag).c_str(), other.c_str()) != 0) {
      throw std::runtime_error("link " + other + ": " + std::strerror(errno));
    }
  }
}

// Returns an empty string if every old bag was unlinked from the store with its bytes intact. A
// link count of 1 means only the outside name remains; a bag still linked is reported as such
// without its contents being checked.
std::string OldBagFiles::WhatIsLeft() const {
  std::string left;
  for (int i = 0; i < count_; ++i) {
    const std::string name = std::to_string(i) + ".old";
    struct stat info {};
    if (::stat(elsewhere_.PathOf(name).c_str(), &info) != 0) {
      left += directory_(i) + "'s old bag file is gone from outside the store too\n";
    } else if (info.st_nlink != 1) {
      left += directory_(i) + "'s old bag file is still in the store\n";
    } else if (elsewhere_.ReadFile(name) != "old bag " + std::to_string(i) + "\r\n") {
      left += directory_(i) + "'s old bag file was written to\n";
    }
  }
  return left;
}

}  // namespace wrnidx
