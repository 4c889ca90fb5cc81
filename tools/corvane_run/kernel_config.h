// kernel_config - the kernel's own config file, written from corvane.conf:
// every kernel setting as it was given, the listeners corvane-run bound
// (as fd:N, the descriptors the kernel is started with), and for each node
// its host line and the link loaded on it.
#pragma once
#include <string>
#include <vector>

#include "tools/corvane_run/run_config.h"

namespace corvane_run {

// The descriptors the kernel finds its listeners on.
constexpr int TELNET_FD = 3;
constexpr int RLOGIN_FD = 4;

struct KernelConfig {
  std::string text;
  std::vector<int> source_lines;  // for each line of text (from 1), its line in corvane.conf; 0: none
};

// Host lines must be assigned first (assign_host_lines).
KernelConfig make_kernel_config(const RunConfig& config);

// The kernel's word on its config file written at `written`, said of
// corvane.conf: "bbskernel: WRITTEN:N: why" becomes "CONF:M: why".
std::string kernel_error_in_source(const std::string& said, const std::string& written, const KernelConfig& kernel,
                                   const std::string& conf_path);

// Writes the kernel's config to `path` (owner-only: it may hold secrets)
// and has `kernel_program` check it (--check-config). False with one line
// naming corvane.conf's line when the kernel refuses a setting.
bool write_and_check_kernel_config(const RunConfig& config, const std::string& kernel_program, const std::string& path,
                                   std::string& error);

}  // namespace corvane_run
