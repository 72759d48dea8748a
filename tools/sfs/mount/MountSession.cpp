// SPDX-License-Identifier: MIT
#include "MountSession.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "FuseOperations.h"
#include "KernelNotifier.h"
#include "MountPointLock.h"
#include "MountedFileSystem.h"
#include "Tool.h"

namespace sfstool::mount {

namespace {

// The library's own messages (a mount point it cannot use, say) as lines of this tool.
void LogLine(fuse_log_level, const char* Format, va_list Args) {
  std::fputs("sfs mount: ", stderr);
  std::vfprintf(stderr, Format, Args);
}

// An option value of the library: commas and backslashes are escaped.
std::string OptionValue(const std::string& Text) {
  std::string out;
  for (char c : Text) {
    if (c == ',' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

struct TArgs {
  fuse_args Args = FUSE_ARGS_INIT(0, nullptr);
  ~TArgs() { fuse_opt_free_args(&Args); }
  void Add(const std::string& Arg) {
    if (fuse_opt_add_arg(&Args, Arg.c_str()) != 0) throw std::bad_alloc();
  }
};

// Leaves the terminal: the calling process waits for a byte on a pipe from the one that goes on
// and exits with 0 when it comes (1 when that process ended first). Returns the pipe's end on
// which the going-on process tells that it is ready.
int Detach() {
  int ready[2];
  if (::pipe(ready) != 0) throw TToolError("cannot start the mount: no pipe");
  const pid_t child = ::fork();
  if (child < 0) throw TToolError("cannot start the mount: cannot fork");
  if (child > 0) {
    ::close(ready[1]);
    char byte = 1;
    const ssize_t n = ::read(ready[0], &byte, 1);
    ::_exit(n == 1 && byte == 0 ? 0 : 1);
  }
  ::close(ready[0]);
  ::setsid();
  if (::chdir("/") != 0) {
    // The mount uses absolute paths only; staying in the old folder does no harm.
  }
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    // A pipe's reader would wait for its end as long as the mount lives.
    struct stat st {};
    if (::fstat(STDERR_FILENO, &st) != 0 || !(::isatty(STDERR_FILENO) || S_ISREG(st.st_mode)))
      ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  return ready[1];
}

void TellReady(int Fd) {
  if (Fd < 0) return;
  const char byte = 0;
  if (::write(Fd, &byte, 1) != 1) {
    // The waiting process is gone; the mount serves all the same.
  }
  ::close(Fd);
}

}  // namespace

int ServeMount(TMountedFileSystem& FileSystem, const TMountPlace& Place) {
  fuse_set_log_func(LogLine);
  // Held until the container is closed below, in the process that serves (MountPointLock.h).
  const TMountPointHold hold(Place.MountPoint);
  TArgs args;
  args.Add("sfs");
  std::string options = "fsname=" + OptionValue(Place.Source) + ",subtype=sfs,default_permissions";
  if (Place.ReadOnly) options += ",ro";
  args.Add("-o");
  args.Add(options);
  const std::unique_ptr<fuse_session, void (*)(fuse_session*)> session(
      fuse_session_new(&args.Args, &MountOperations(), sizeof(fuse_lowlevel_ops), &FileSystem),
      fuse_session_destroy);
  if (!session) throw TToolError("cannot start the mount");
  fuse_session* se = session.get();
  if (fuse_session_mount(se, Place.MountPoint.c_str()) != 0)
    throw TToolError("cannot mount on " + Place.MountPoint);
  const int ready = Place.Foreground ? -1 : Detach();
  if (fuse_set_signal_handlers(se) != 0) {
    fuse_session_unmount(se);
    throw TToolError("cannot handle signals while mounted");
  }
  FileSystem.StartCommitTimer();
  TellReady(ready);
  // Stopped only once the session is unmounted: a notice may wait for a folder that a request
  // the loop did not read any more holds until then.
  auto notifier = std::make_unique<TKernelNotifier>(se, FileSystem.Format());
  FileSystem.OnNamesGone([&](const std::vector<TKernelName>& Names) { notifier->Drop(Names); });
  fuse_loop_config* config = fuse_loop_cfg_create();
  fuse_loop_cfg_set_clone_fd(config, 0);
  fuse_loop_cfg_set_idle_threads(config, 4);
  const int served = fuse_session_loop_mt(se, config);
  fuse_loop_cfg_destroy(config);
  FileSystem.OnNamesGone(nullptr);
  fuse_remove_signal_handlers(se);
  fuse_session_unmount(se);
  notifier.reset();
  // The last changes are committed before the container's lock goes.
  FileSystem.Close();
  if (served < 0) {
    std::fprintf(stderr, "sfs: the mount on %s ended with an error\n", Place.MountPoint.c_str());
    return 1;
  }
  return 0;
}

}  // namespace sfstool::mount
