/*
 * Keeps a manager's timers in a linked list and calls those that are due. Freeing only marks a
 * timer and the sweep releases it later, so a callback may free timers, its own included, while
 * the run walks the list.
 */
#include <cstdlib>

#include "netkit_i.h"
#include "netkit_glue.h"

NetkitTimer* netkit_timer_add(NetkitManager* mgr, uint64_t period_ms, unsigned flags, NetkitTimerFn fn, void* arg) {
    auto* timer = static_cast<NetkitTimer*>(calloc(1, sizeof(NetkitTimer)));
    if(timer == nullptr) return nullptr;
    timer->period_ms = period_ms;
    timer->flags = flags;
    timer->fn = fn;
    timer->arg = arg;
    const uint64_t now = netkit_millis();
    timer->expire = (flags & NetkitTimerRunNow) ? now : now + period_ms;
    timer->next = mgr->timers;
    mgr->timers = timer;
    return timer;
}

void netkit_timer_free(NetkitManager* mgr, NetkitTimer* timer) {
    (void)mgr;
    if(timer != nullptr) timer->removed = true;
}

// Capped at `limit`: now 1000, expire 1200 and limit 500 give 200.
uint64_t netkit_timers_next_due(NetkitManager* mgr, uint64_t now, uint64_t limit) {
    uint64_t wait = limit;
    for(NetkitTimer* t = mgr->timers; t != nullptr; t = t->next) {
        if(t->removed || t->fired) continue;
        // An overdue timer gives 0, as the unsigned subtraction would wrap to a huge wait.
        const uint64_t until = t->expire > now ? t->expire - now : 0;
        if(until < wait) wait = until;
    }
    return wait;
}

void netkit_timers_run(NetkitManager* mgr, uint64_t now) {
    for(NetkitTimer* t = mgr->timers; t != nullptr; t = t->next) {
        if(t->removed || t->fired || now < t->expire) continue;
        if(t->flags & NetkitTimerRepeat) {
            /* A late poll fires once, not once per missed period. */
            t->expire = now + t->period_ms;
        } else {
            t->fired = true;
        }
        // `t->next` is read after the callback, so a sweep inside it could free `t` too early. A
        // timer added there becomes the head and waits for the next run.
        t->fn(t->arg);
    }
}

void netkit_timers_sweep(NetkitManager* mgr) {
    NetkitTimer** link = &mgr->timers;
    while(*link != nullptr) {
        NetkitTimer* t = *link;
        if(t->removed) {
            *link = t->next;
            free(t);
        } else {
            // Moves on only past a kept timer; after an unlink `*link` already is the next one.
            link = &t->next;
        }
    }
}

void netkit_timers_free(NetkitManager* mgr) {
    for(NetkitTimer* t = mgr->timers; t != nullptr; t = t->next) t->removed = true;
    netkit_timers_sweep(mgr);
}
