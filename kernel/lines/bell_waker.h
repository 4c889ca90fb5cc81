// Wake-ups of the tasks sleeping on the lines' doorbells, made by a thread
// of their own while the kernel is busy: a wake-up of a process on another
// CPU is one of the dearest things the kernel's loop does, and with many
// callers it makes several in one pass. The loop makes the first of a pass
// itself, as it always did (one caller: nothing changes); from the second
// on, or while the thread is still awake from the last ones, it queues
// them, and the thread makes them. The thread sleeps when it has nothing
// to do, and is woken by one call for all that were queued meanwhile.
#pragma once
#include "bbs/shared_tables.h"

namespace kernel {

// The loop starts the thread before its first pass and stops it after its
// last; without it (tests call parts of the kernel without the loop) every
// wake-up is made at once.
void bell_waker_start();
void bell_waker_stop();
// A pass of the loop begins.
void bell_waker_pass();
// Wakes whoever sleeps on the ring's bell (its count has moved already).
void bell_wake(bbs::LineRing& r);

}  // namespace kernel
