/* The in-memory pipe: a two-ended, bidirectional byte channel between two threads.
 *
 * Each end (a PipeSide) sends into the other end's receive buffer and receives from its own. A
 * pipe joins a command shell to its transport and can stand in for a thread's stdin and stdout.
 * Either end can be watched by an event loop: data arrived, space freed, pipe broken.
 *
 * The pipe breaks when either end is freed or closed, and stays broken. Sends and receives block
 * in steps of 100 ms so that a broken pipe is noticed within that time.
 *
 * One writer and one reader per side: a side is used by one thread at a time (its owner, or the
 * thread it is installed on as stdio). A second thread sending (or receiving) on a side while the
 * first is still inside pipe_send (pipe_receive) is a programming error and a crash.
 *
 * Misuse (NULL sides, freeing an attached side, attaching twice, detaching a detached side, bad
 * event flags) is a crash through mivo_check. */
#pragma once

#include <cstddef>

#include "mivo/core/base.h"
#include "mivo/core/event_loop.h"

typedef enum {
    PipeRoleAlice = 0,
    PipeRoleBob = 1,
} PipeRole;

typedef enum {
    PipeStateOpen = 0,
    PipeStateBroken = 1,
} PipeState;

typedef struct {
    size_t capacity;      /* bytes of the receive buffer */
    size_t trigger_level; /* bytes that must be present before a watcher or blocked reader wakes */
} PipeSideReceiveSettings;

typedef struct PipeSide PipeSide;

typedef struct {
    PipeSide* alices_side;
    PipeSide* bobs_side;
} PipeSideBundle;

/* Every event callback gets the side and the context of pipe_set_callback_context. */
typedef void (*PipeSideDataArrivedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideSpaceFreedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideBrokenCallback)(PipeSide* pipe, void* context);

/* ---- Life ---- */

/* Both receive buffers with the same settings. pre: 0 < capacity, trigger_level <= capacity. */
PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level);
/* Alice's receive buffer with `alice`, Bob's with `bob`. */
PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob);

/* Breaks the pipe for the other side and frees this side; the last side to go frees the buffers
 * and the shared part. pre: not attached to an event loop. */
void pipe_free(PipeSide* pipe);

/* Breaks the pipe for both sides (both broken callbacks fire). Each side is still freed by its
 * owner. */
void pipe_close(PipeSide* pipe);

PipeRole pipe_role(PipeSide* pipe);
PipeState pipe_state(PipeSide* pipe);

/* ---- Bytes ---- */

/* Blocks until all `length` bytes are in the other side's buffer, or the pipe is broken.
 * Returns the bytes sent. */
size_t pipe_send(PipeSide* pipe, const void* data, size_t length);
/* Blocks until `length` bytes arrived, or the pipe is broken and nothing is left to read.
 * Returns the bytes received. */
size_t pipe_receive(PipeSide* pipe, void* data, size_t length);

/* Bytes waiting in this side's receive buffer. */
size_t pipe_bytes_available(PipeSide* pipe);
/* Room in the other side's receive buffer. */
size_t pipe_spaces_available(PipeSide* pipe);

/* The calling MivoThread's stdout sends into the pipe and its stdin receives from it; a read
 * ignores the stdin timeout and blocks until it is complete or the pipe breaks. */
void pipe_install_as_stdio(PipeSide* pipe);

/* ---- Event loop (every call on the loop's own thread) ---- */

/* pre: not attached. */
void pipe_attach_to_event_loop(PipeSide* pipe, MivoEventLoop* loop);
/* Removes every subscription of the side. pre: attached. */
void pipe_detach_from_event_loop(PipeSide* pipe);

void pipe_set_callback_context(PipeSide* pipe, void* context);

/* Each replaces the previous subscription of its kind; NULL only removes it. `event` holds flags
 * only (MivoEventLoopEventFlagEdge, MivoEventLoopEventFlagOnce, or none = level-triggered).
 * pre: attached.
 * - data arrived: this side's receive buffer holds bytes (at least the trigger level to wake);
 * - space freed: the other side's receive buffer has room;
 * - broken: the pipe is broken. Level-triggered, it fires on every pass while the side stays
 *   attached: pass MivoEventLoopEventFlagEdge, or detach (and free) in the callback. */
void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback,
    MivoEventLoopEvent event);
void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback,
    MivoEventLoopEvent event);
void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback, MivoEventLoopEvent event);
