/* The IP stack of the device: started once at system start, announced by the record "network".
 *
 * Every user of the stack opens the record first (opening waits until the stack runs). A thread
 * that uses the stack's sequential interfaces (netconn, sockets) calls
 * network_init_current_thread once before its first use and network_deinit_current_thread before
 * it ends. */
#pragma once

#include <cstdint>

#include "cli/cli_registry.h"
#include "mivo/core/string.h"
#include "toolbox/pipe/pipe.h"

#define NETWORK_RECORD "network"

struct netif;

/* Opaque: the record carries no object, only its existence. */
typedef struct Network Network;

typedef enum {
    NetworkNetifWifi = 0,
    NetworkNetifUsb = 1,
    NetworkNetifCount = 2,
} NetworkNetif;

typedef enum {
    NetstatLogNever = 0,
    NetstatLogOnOverload = 1,
    NetstatLogMAX = 2,
} NetstatLog;

/* Start-up hook: starts the stack's thread "LwipWorker", waits until it is ready and creates
 * the record "network". */
void network_on_system_start(void);

/* Runs on the stack's thread once it is ready; releases the semaphore `context`. */
void network_tcpip_init_done_callback(void* context);

/* Names an interface of the stack with the id's two characters ("WL", "EX"). */
void network_netif_assign_name(struct netif* netif, NetworkNetif id);
/* The interface with the id's name, or NULL. Takes no lock. */
struct netif* network_find_netif(NetworkNetif id);

void network_init_current_thread(Network* network);
void network_deinit_current_thread(Network* network);

/* The overload guard: true when a monitored pool is 75 % or more in use. With
 * NetstatLogOnOverload each such pool is logged. */
bool netstat_is_overloaded(NetstatLog log);
/* True for the pools the guard watches. */
bool netstat_is_pool_monitored(const char* name);

/* The command "netstat". */
void netstat_cli_command_entry(PipeSide* pipe, MivoString* args, void* context);
