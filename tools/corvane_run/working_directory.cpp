/*
 * Prepares the working directory in three steps. make_home may need root to create the home and
 * hand it over, so it belongs before the switch of user. check_home and lay_home belong after it:
 * access asks for the real user, and as root it would hardly refuse. lay_home fills a new data
 * directory and relies on the home being usable.
 */
#include "tools/corvane_run/working_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace corvane_run {

namespace fs = std::filesystem;

bool make_home(const RunConfig& c, const RunAs& who, std::string& error) {
  std::error_code ec;
  // A home that exists keeps its owner and mode; check_home finds out whether it is usable.
  if (fs::exists(c.home, ec)) return true;
  fs::create_directories(fs::path(c.home).parent_path(), ec);
  // Run as root, the doors run as another account, which must pass through
  // the home to its data (it can list nothing there).
  mode_t mode = who.uid == 0 ? 0711 : 0700;
  if (mkdir(c.home.c_str(), mode) != 0 && errno != EEXIST) {
    error = c.path + ": home " + c.home + " cannot be made: " + std::strerror(errno);
    return false;
  }
  if (who.change && chown(c.home.c_str(), who.uid, who.gid) != 0) {
    error = c.path + ": home " + c.home + " cannot be given to " + who.name + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool check_home(const RunConfig& c, std::string& error) {
  std::error_code ec;
  if (!fs::is_directory(c.home, ec) || access(c.home.c_str(), W_OK | X_OK) != 0) {
    error = c.path + ": home " + c.home + ": " +
            (fs::is_directory(c.home, ec) ? "cannot be written by this user" : "not a directory");
    return false;
  }
  std::string run = c.home + "/run";
  if (mkdir(run.c_str(), 0700) != 0 && errno != EEXIST) {
    error = c.path + ": " + run + " cannot be made: " + std::strerror(errno);
    return false;
  }
  // mkdir leaves an existing run directory as it is, so its mode is tightened here.
  chmod(run.c_str(), 0700);
  return true;
}

bool lay_home(const RunConfig& c, const std::string& examples, std::string& laid, std::string& error) {
  std::error_code ec;
  std::string data = c.data_path();
  bool empty = !fs::exists(data, ec) || (fs::is_directory(data, ec) && fs::is_empty(data, ec));
  if (empty) {
    if (!fs::is_directory(examples, ec)) {
      error = c.path + ": the data directory " + data + " is empty and there is no example data at " + examples;
      return false;
    }
    fs::create_directories(data, ec);
    // Symbolic links are copied as links, not followed.
    fs::copy(examples, data, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
      error = c.path + ": the example data cannot be laid into " + data + ": " + ec.message();
      return false;
    }
    // laid is set only when something was copied, so the caller can tell the two cases apart.
    laid = "laid out " + data + " from " + examples;
  }
  if (access(data.c_str(), W_OK | X_OK) != 0) {
    error = c.path + ": the data directory " + data + " cannot be written by this user";
    return false;
  }
  // These come after the copy: made earlier, they would leave the data directory no longer empty
  // and the examples would not be laid. Existing ones are kept.
  for (const NodeConfig& n : c.nodes) {
    fs::path node = fs::path(data) / ("NODE" + std::to_string(n.number));
    fs::create_directories(node, ec);
    if (ec) {
      error = c.path + ":" + std::to_string(n.source_line) + ": " + node.string() + " cannot be made: " + ec.message();
      return false;
    }
  }
  return true;
}

}  // namespace corvane_run
