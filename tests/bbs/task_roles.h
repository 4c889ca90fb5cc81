// This test program doubles as the line tasks of its tests: started by the
// kernel as "<program> --task ROLE ARGS...", it plays one role with the
// real kernel services and writes what it saw to a result file, one
// "key=value" per text line, for the test to check.
#pragma once

namespace task_roles {

// Runs the role of argv[0] with the arguments after it; the exit status.
int run_role(int argc, char** argv);

}  // namespace task_roles
