/*
 * The graphics library's operating-system layer on the core runtime: its threads are runtime
 * threads, its mutexes normal runtime mutexes, its thread sync a pending flag and thread flag 1.
 *
 * Every library mutex (the general lock, which is the GUI lock, among them) is non-recursive:
 * taking one that the calling thread already holds, and releasing one it does not hold, stop the
 * system at once instead of hanging it or corrupting the owner's section.
 */
#pragma once

#include "graphics/os.h"

/* The hooks to hand to lv_os_set_hooks before lv_init. */
const lv_os_hooks_t* mivo_osal_hooks(void);
