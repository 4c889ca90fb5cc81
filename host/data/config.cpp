// The Configuration record and CORVANE.CFG; the node name and CORVANE.NAM.
#include "host/data/config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/data/critical.h"
#include "host/data/fields.h"
#include "host/data/host_state.h"
#include "platform/dos_path.h"
#include "platform/files.h"

namespace host {

char status_user[21];

namespace {

constexpr const char* MENU_HEADER_FORMAT = "                           Corvane v%s menu.";

void fill_defaults(records::ConfigRecord& record) {
  std::memset(&record, 0, sizeof record);
  std::snprintf(record.menu_header, sizeof record.menu_header, MENU_HEADER_FORMAT, VERSION);
  set_text(record.sysop_name, "Joe SysOp");
  set_text(record.system_name, "Joe BBS");
  set_text(record.maint_time, "12:00:00 pm");
  set_text(record.files_path, ".\\");
  record.text_color = 0;
  record.bracket_color = 0;
  record.command_color = 0;
}

void warn_unwritten(const char* file, const std::string& reason) {
  std::fprintf(stderr, "corvane: cannot write %s: %s\n", file, reason.empty() ? "unknown reason" : reason.c_str());
}

// Writes the bytes over the file atomically; one line on standard error
// when it cannot.
void replace_or_warn(const char* dos_name, const void* data, size_t size) {
  std::string error;
  std::string path = platform::dos_path(dos_name, &error);
  if (path.empty() || !platform::replace_file(path, data, size, &error)) warn_unwritten(dos_name, error);
}

// "%sNODE%d\CORVANE.NAM" with files_path and node.
std::string node_name_path() {
  char path[160];
  std::snprintf(path, sizeof path, "%.*sNODE%d\\CORVANE.NAM",
                static_cast<int>(strnlen(config.files_path, sizeof config.files_path)), config.files_path, node);
  return path;
}

}  // namespace

void load_config() {
  begin_critical();
  std::string path = platform::dos_path("CORVANE.CFG");
  std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
  if (f != nullptr) {
    // Whatever the length: a short file fills the leading bytes only.
    size_t got = std::fread(&config, 1, sizeof config, f);
    (void)got;
    int read_errno = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (read_errno != 0) {
      // It opened but cannot be read (a directory opens on Linux): the
      // defaults, and the sysop's file is left as it is.
      fill_defaults(config);
      std::fprintf(stderr, "corvane: cannot read CORVANE.CFG: %s; using the defaults\n", std::strerror(read_errno));
    }
  } else {
    int open_errno = errno;
    fill_defaults(config);
    if (!path.empty() && platform::is_regular_file(path)) {
      // The file is there but cannot be read: keep it for the sysop rather
      // than overwriting it with the defaults.
      std::fprintf(stderr, "corvane: cannot read CORVANE.CFG: %s; using the defaults\n", std::strerror(open_errno));
    } else {
      replace_or_warn("corvane.cfg", &config, sizeof config);
    }
  }
  end_critical();
}

void save_config() {
  begin_critical();
  replace_or_warn("CORVANE.CFG", &config, sizeof config);
  end_critical();
}

void read_node_name() {
  std::string path = platform::dos_path(node_name_path());
  std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
  if (f != nullptr) {
    size_t got = std::fread(status_user, 1, sizeof status_user, f);
    (void)got;
    std::fclose(f);
    status_user[sizeof status_user - 1] = '\0';
  } else {
    std::memset(status_user, 0, sizeof status_user);
    set_text(status_user, "System");
  }
}

void write_node_name() {
  std::string name = node_name_path();
  std::string error;
  std::string path = platform::dos_path(name, &error);
  if (path.empty() || !platform::replace_file(path, status_user, sizeof status_user, &error))
    warn_unwritten(name.c_str(), error);
}

}  // namespace host
