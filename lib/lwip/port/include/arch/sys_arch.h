/* The IP stack's operating-system types on the core runtime. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct MivoMutex;
struct MivoSemaphore;
struct MivoMessageQueue;
struct MivoThread;

/* A null pointer marks an invalid mutex; sys_mutex_new checks that it is null before allocating,
   so clear it first. */
typedef struct {
    struct MivoMutex* mutex;
} sys_mutex_t;

typedef struct {
    struct MivoSemaphore* semaphore;
} sys_sem_t;

typedef struct {
    struct MivoMessageQueue* queue;
} sys_mbox_t;

/* The thread is freed once its function has returned and it has stopped, so the handle must not be
   used after that. */
typedef struct MivoThread* sys_thread_t;

/* Nesting is counted by the recursive protection mutex, so this value carries no state. */
typedef int sys_prot_t;

#define sys_mutex_valid(m) ((m) != NULL && (m)->mutex != NULL)
#define sys_mutex_set_invalid(m) ((m)->mutex = NULL)
#define sys_sem_valid(s) ((s) != NULL && (s)->semaphore != NULL)
#define sys_sem_set_invalid(s) ((s)->semaphore = NULL)
#define sys_mbox_valid(b) ((b) != NULL && (b)->queue != NULL)
#define sys_mbox_set_invalid(b) ((b)->queue = NULL)

/* The calling thread's own netconn semaphore (thread-local slot 0). */
sys_sem_t* sys_arch_netconn_sem_get(void);
/* Must run on a thread before its first get, which otherwise returns null; a repeat does nothing. */
void sys_arch_netconn_sem_alloc(void);
void sys_arch_netconn_sem_free(void);
#define LWIP_NETCONN_THREAD_SEM_GET() sys_arch_netconn_sem_get()
#define LWIP_NETCONN_THREAD_SEM_ALLOC() sys_arch_netconn_sem_alloc()
#define LWIP_NETCONN_THREAD_SEM_FREE() sys_arch_netconn_sem_free()

#ifdef __cplusplus
}
#endif
