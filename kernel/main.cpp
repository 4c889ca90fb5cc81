// bbskernel - the multi-line BBS kernel the link and the loader run under:
// telnet caller lines with a small BBS front, host lines cabled to door
// hosts, message channels, the critical section and program loading.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/console/autoexec.h"
#include "kernel/callers/caller_port.h"
#include "kernel/event_loop.h"
#include "kernel/lines/host_port.h"
#include "kernel/lines/lines.h"
#include "kernel/base/log.h"
#include "kernel/front/password_helper.h"
#include "kernel/callers/rlogin.h"
#include "kernel/callers/ssh.h"
#include "kernel/callers/ssh_host_key.h"
#include "kernel/callers/web_gateway.h"
#include "kernel/base/rlogin_peers.h"
#include "kernel/base/settings.h"
#include "kernel/base/stale_tables.h"
#include "kernel/tasks/tasks.h"
#include "kernel/front/users.h"
#include "kernel/rooms.h"

namespace {

// Descriptors 0 to 2 are always open, so nothing the kernel opens takes
// their place in the tasks it starts.
void keep_standard_descriptors() {
  // open takes the lowest free number, so going up from 0 each gap is filled by its own
  // descriptor: with 0 and 2 closed, the first open gives 0 and the second gives 2.
  for (int fd = 0; fd < 3; ++fd)
    if (fcntl(fd, F_GETFD) < 0) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
}

// A line holds its port's socket, and each task on it a socket and a
// process descriptor: the usual soft limit of 1024 descriptors would end
// a kernel of a few hundred busy lines, so it is raised towards what the
// lines can take (never past the hard limit, which only root may raise).
void allow_descriptors_for_lines(int line_count) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return;
  rlim_t want = static_cast<rlim_t>(line_count) * 4 + 64;
  if (files.rlim_cur >= want) return;
  rlim_t was = files.rlim_cur;
  files.rlim_cur = files.rlim_max == RLIM_INFINITY ? want : std::min(want, files.rlim_max);
  if (files.rlim_cur > was && setrlimit(RLIMIT_NOFILE, &files) != 0) files.rlim_cur = was;
  if (files.rlim_cur < want)
    kernel::log_kernel("%d lines may need %llu descriptors; the limit is %llu", line_count,
                       static_cast<unsigned long long>(want), static_cast<unsigned long long>(files.rlim_cur));
}

std::string own_directory();

// The page's files: web/ beside bbskernel in a build, share/corvane/web
// beside its bin/ once installed.
std::string default_web_root() {
  std::string here = own_directory();
  std::string built = here + "/web";
  if (access((built + "/index.html").c_str(), R_OK) == 0) return built;
  return here + "/../share/corvane/web";
}

std::string own_directory() {
  char path[4096];
  // readlink writes no ending zero, so one byte of the buffer is kept free for it.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  std::string p = path;
  return p.substr(0, p.find_last_of('/'));
}

// Everything after the users file is open: the worker, the lines, the
// listeners and the loop. Returns the exit status.
int serve() {
  using namespace kernel;
  std::string error;
  connect_rooms();
  block_kernel_signals();
  allow_descriptors_for_lines(settings.lines);
  if (!hash_worker_start("/proc/self/exe")) {
    std::fprintf(stderr, "bbskernel: cannot start the password worker\n");
    return 1;
  }
  if (!lines_setup(error)) {
    std::fprintf(stderr, "bbskernel: %s\n", error.c_str());
    return 1;
  }
  if (!telnet_listen(settings.telnet, error)) {
    std::fprintf(stderr, "bbskernel: %s\n", error.c_str());
    lines_teardown();
    return 1;
  }
  if (!settings.rlogin.empty() && !rlogin_listen(settings.rlogin, error)) {
    std::fprintf(stderr, "bbskernel: %s\n", error.c_str());
    telnet_close_listener();
    lines_teardown();
    return 1;
  }
  if (!settings.ssh.empty() &&
      !ssh_listen(settings.ssh,
                  settings.ssh_host_key.empty() ? ssh_default_host_key_path(settings.users) : settings.ssh_host_key,
                  error)) {
    std::fprintf(stderr, "bbskernel: %s\n", error.c_str());
    telnet_close_listener();
    rlogin_close_listener();
    lines_teardown();
    return 1;
  }
  if (!settings.web.empty()) {
    WebOptions web{settings.web, settings.web_root.empty() ? default_web_root() : settings.web_root, settings.web_cert,
                   settings.web_key};
    if (!web_start(web, error)) {
      std::fprintf(stderr, "bbskernel: %s\n", error.c_str());
      ssh_close_listener();
      rlogin_close_listener();
      telnet_close_listener();
      lines_teardown();
      return 1;
    }
  }
  log_kernel("%d lines, %zu host line(s); programs from %s; tables in %s", settings.lines, settings.host_lines.size(),
             settings.programs.c_str(), tables_path.empty() ? "an anonymous memory file" : tables_path.c_str());
  remove_stale_tables(OLD_TABLES_DIRECTORY);
  host_ports_start();
  run_autoexec();
  int status = run_event_loop();
  telnet_close_listener();
  rlogin_close_listener();
  ssh_close_listener();
  web_stop();
  lines_teardown();
  ssh_finish();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], kernel::PASSWORD_HELPER_ARGUMENT) == 0) return kernel::password_helper_main();
  keep_standard_descriptors();
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);

  using namespace kernel;
  std::string error;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(usage_text(), stdout);
    return 0;
  }
  // --check-config FILE: reads the file as a start would, says what is
  // wrong with it (status 2) and starts nothing.
  if (argc == 3 && std::strcmp(argv[1], "--check-config") == 0) {
    if (read_config_file(argv[2], settings, error) && check_settings(settings, error)) return 0;
    std::fprintf(stderr, "bbskernel: %s\n", error.c_str());
    return 2;
  }
  remember_arguments(argc, argv);
  if (!parse_arguments(argc, argv, settings, error) || !check_settings(settings, error)) {
    std::fprintf(stderr, "bbskernel: %s\n%s", error.c_str(), usage_text());
    return 2;
  }
  hide_rlogin_secrets(argc, argv);
  hide_host_line_secrets(argc, argv);
  if (settings.programs.empty()) settings.programs = own_directory();
  if (!users_open(settings.users, error)) {
    std::fprintf(stderr, "bbskernel: %s\n", error.c_str());
    return 1;
  }
  int status = serve();
  // Also after a start that failed half way: the password worker's thread
  // must be joined before the process ends.
  hash_worker_stop();
  users_close();
  return status;
}
