"""The kernel alone as the web tests run it: one working directory, the
kernel's log read as it comes, a failure that shows that log, and the end
a sysop would give it (which must be clean: a sanitizer's report ends the
kernel otherwise)."""

import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

work = None
log = []
kernel = None


def make_work(prefix):
    global work
    work = tempfile.mkdtemp(prefix=prefix)
    return work


def start(args):
    """Starts the kernel in the working directory, its log read as it comes."""
    global kernel
    kernel = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, cwd=work)
    threading.Thread(target=lambda: [log.append(line) for line in kernel.stdout], daemon=True).start()
    return kernel


def fail(why):
    print("FAIL: " + why)
    print("kernel log:\n" + "".join(log))
    stop(False)
    sys.exit(1)


def stop(check=True):
    """Ends the kernel as a sysop would; with `check` it must have stopped
    cleanly."""
    status = 0
    if kernel and kernel.poll() is None:
        kernel.terminate()
        try:
            status = kernel.wait(20)
        except subprocess.TimeoutExpired:
            kernel.kill()
            status = kernel.wait()
    if work:
        shutil.rmtree(work, ignore_errors=True)
    if check and status != 0:
        time.sleep(0.2)
        print(f"FAIL: the kernel ended with status {status}\nkernel log:\n" + "".join(log))
        sys.exit(1)


def wait_log(pattern, what, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        for line in list(log):
            m = re.search(pattern, line)
            if m:
                return m
        time.sleep(0.02)
    fail(f"no {pattern!r} in the kernel log: {what}")


def log_count(pattern):
    return sum(1 for line in list(log) if re.search(pattern, line))
