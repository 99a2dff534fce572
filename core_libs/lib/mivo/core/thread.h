/* MivoThread: the thread object of the whole system.
 *
 * A thread object and its statically allocated kernel task are one block, so the kernel task
 * handle of a thread (MivoThreadId) equals the thread pointer. A thread goes
 *     Stopped -> (start, on the starter) Starting -> (own body) Running
 *             -> (own body, after the callback) Stopping -> (scrubber) Stopped
 * and every change calls the state callback with the new state on the thread that makes it.
 * Finished threads are deleted by the scrubber (mivo_background), which runs for ever on a
 * thread of its own. A thread object outlives its task: the owner frees it after join, or from
 * its state callback on Stopped.
 *
 * Misuse (a NULL thread, changing a thread that is not Stopped, bad sizes or priorities, stdio
 * calls from a task that is no MivoThread) is a crash through mivo_check. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo/core/base.h"

typedef enum {
    MivoThreadStateStopped = 0,
    MivoThreadStateStopping = 1,
    MivoThreadStateStarting = 2,
    MivoThreadStateRunning = 3,
} MivoThreadState;

/* Any value 0..31 is accepted; these are the named ones. */
typedef enum {
    MivoThreadPriorityIdle = 0,
    MivoThreadPriorityInit = 4,
    MivoThreadPriorityLowest = 14,
    MivoThreadPriorityLow = 15,
    MivoThreadPriorityNormal = 16,
    MivoThreadPriorityHigh = 17,
    MivoThreadPriorityHighest = 18,
    MivoThreadPriorityIsr = 31,
} MivoThreadPriority;

/* Signals delivered through mivo_thread_signal. */
enum {
    MivoSignalExit = 0,
    MivoSignalAboutToExit = 1,
    MivoSignalCustom = 100, /* first value for app-defined signals */
};

typedef struct MivoThread MivoThread;

typedef int32_t (*MivoThreadCallback)(void* context);
typedef void (*MivoThreadStateCallback)(MivoThread* thread, MivoThreadState state, void* context);
/* Returns true when the signal was handled. */
typedef bool (*MivoThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*MivoThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
/* Reads up to `size` bytes, waiting at most `timeout`; returns the bytes read. */
typedef size_t (*MivoThreadStdinReadCallback)(char* buffer, size_t size, MivoWait timeout, void* context);

/* Largest stack a thread may have, in bytes. */
#define MIVO_THREAD_STACK_SIZE_MAX 0x3FFFCu

/* ---- Start-up ---- */

/* Creates the scrubber queue. Called once before the scheduler starts. */
void mivo_thread_init(void);

/* The thread scrubber: deletes the kernel tasks of finished threads and sets them Stopped.
 * Runs for ever on the calling thread. */
[[noreturn]] void mivo_thread_scrub(void);

/* What the former Init thread runs at the end of start-up: the scrubber. */
[[noreturn]] void mivo_background(void);

/* ---- Allocation and set-up; the setters crash unless the thread is Stopped ---- */

/* A Stopped thread without stack. App id: "driver" before the scheduler runs, else the calling
 * thread's app id, else "unknown". Priority Normal. */
MivoThread* mivo_thread_alloc(void);
MivoThread* mivo_thread_alloc_ex(const char* name, uint32_t stack_size, MivoThreadCallback callback,
    void* context);
/* A service thread: object and stack from the board's pool; it can never be freed, joined or
 * resized, and its callback must never return. */
MivoThread* mivo_thread_alloc_service(const char* name, uint32_t stack_size, MivoThreadCallback callback,
    void* context);
/* pre: Stopped and no service thread. */
void mivo_thread_free(MivoThread* thread);

/* The texts are copied; NULL clears them. */
void mivo_thread_set_name(MivoThread* thread, const char* name);
void mivo_thread_set_appid(MivoThread* thread, const char* appid);
/* pre: 0 < stack_size <= MIVO_THREAD_STACK_SIZE_MAX, a multiple of 4, no service thread.
 * The old stack is freed and the new one allocated at once. */
void mivo_thread_set_stack_size(MivoThread* thread, size_t stack_size);
void mivo_thread_set_callback(MivoThread* thread, MivoThreadCallback callback);
void mivo_thread_set_context(MivoThread* thread, void* context);
/* pre: priority <= 31. */
void mivo_thread_set_priority(MivoThread* thread, MivoThreadPriority priority);
void mivo_thread_set_state_callback(MivoThread* thread, MivoThreadStateCallback callback);
void mivo_thread_set_state_context(MivoThread* thread, void* context);
void mivo_thread_enable_heap_trace(MivoThread* thread);
void mivo_thread_disable_heap_trace(MivoThread* thread);
/* Allowed while Stopped or from the thread itself. */
void mivo_thread_set_signal_callback(MivoThread* thread, MivoThreadSignalCallback callback, void* context);

MivoThreadState mivo_thread_get_state(MivoThread* thread);
MivoThreadSignalCallback mivo_thread_get_signal_callback(MivoThread* thread);
MivoThreadId mivo_thread_get_id(MivoThread* thread);
/* pre: Stopped. The value the callback returned. */
int32_t mivo_thread_get_return_code(MivoThread* thread);

/* ---- Running ---- */

/* pre: Stopped, callback set, stack size set. Sets Starting and creates the kernel task. */
void mivo_thread_start(MivoThread* thread);
/* pre: no service thread, not the calling thread. Waits until Stopped; returns true. */
bool mivo_thread_join(MivoThread* thread);
/* Calls the signal callback synchronously on the caller; false when there is none. */
bool mivo_thread_signal(MivoThread* thread, uint32_t signal, void* arg);

/* The calling task's MivoThread, NULL when the task is no MivoThread (or not a task). */
MivoThread* mivo_thread_get_current(void);
/* The running task's handle, also for plain kernel tasks. */
MivoThreadId mivo_thread_get_current_id(void);
/* The kernel task name; NULL in an interrupt or for a NULL id. */
const char* mivo_thread_get_name(MivoThreadId id);
/* The thread's app id; "system" in an interrupt, for a NULL id and for a task that is no
 * MivoThread. */
const char* mivo_thread_get_appid(MivoThreadId id);
/* The stack's high-water mark in bytes; 0 in an interrupt or for a NULL id. */
uint32_t mivo_thread_get_stack_space(MivoThreadId id);

/* Act on the calling task at once. pre: priority <= 31. */
void mivo_thread_set_current_priority(MivoThreadPriority priority);
MivoThreadPriority mivo_thread_get_current_priority(void);

/* pre: not in an interrupt. */
void mivo_thread_yield(void);
/* pre: id not NULL. */
void mivo_thread_suspend(MivoThreadId id);

/* Thread-local pointer slot 0 of the task `id` (NULL: the calling task). Slot 1 belongs to the
 * thread layer; any index but 0 is a crash. */
void* mivo_thread_local_storage_pointer_get(MivoThreadId id, uint32_t index);
void mivo_thread_local_storage_pointer_set(MivoThreadId id, uint32_t index, void* value);

/* ---- Thread flags: 31 bits per task (bit 31 is never a flag) ---- */

/* ORs `flags` into the task's flag word; safe from interrupts. Returns the word after the change,
 * or MivoFlagErrorParameter (== (uint32_t)MivoStatusErrorParameter) for a NULL id or bit 31. */
uint32_t mivo_thread_flags_set(MivoThreadId id, uint32_t flags);

/* Waits on the calling task for any (or with MivoFlagWaitAll all) of `flags`; clears the flags it
 * returns unless MivoFlagNoClear. Returns the flag word at the moment the condition held, or an
 * error word (bit 31 set): MivoFlagErrorResource (timeout 0), MivoFlagErrorTimeout,
 * MivoFlagErrorParameter (bit 31 in flags), MivoFlagErrorISR (in an interrupt). A wait that fails
 * leaves every flag set that was set. */
uint32_t mivo_thread_flags_wait(uint32_t flags, uint32_t options, MivoWait timeout);

/* ---- Standard I/O of the calling thread (crash when it is no MivoThread) ---- */

/* Setting a new sink flushes the line buffer to the old one first. NULL: the log output. */
void mivo_thread_set_stdout_callback(MivoThreadStdoutWriteCallback callback, void* context);
void mivo_thread_set_stdin_callback(MivoThreadStdinReadCallback callback, void* context);
/* Line-buffered write; NULL data or size 0 only flushes. Returns size. */
size_t mivo_thread_stdout_write(const char* data, size_t size);
void mivo_thread_stdout_flush(void);
/* Reads up to `size` bytes: first what was put back, then from the stdin callback (0 without). */
size_t mivo_thread_stdin_read(char* buffer, size_t size, MivoWait timeout);
