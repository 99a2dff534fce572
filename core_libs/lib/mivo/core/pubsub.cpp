/*
 * Keeps a channel's subscribers in a singly linked list under one mutex. Subscribe, unsubscribe
 * and publish each take that mutex, so the list cannot change while a publish walks it.
 */
#include "mivo/core/pubsub.h"

#include <cstdlib>

#include "mivo/core/channel_lock_i.h"

struct MivoPubSubSubscription {
    MivoPubSubCallback callback;
    void* callback_context;
    MivoPubSubSubscription* next;
};

struct MivoPubSub {
    MivoPubSubSubscription* items; /* newest first */
    MivoMutex* mutex;
};

MivoPubSub* mivo_pubsub_alloc(void) {
    auto* pubsub = static_cast<MivoPubSub*>(calloc(1, sizeof(MivoPubSub)));
    pubsub->mutex = mivo_mutex_alloc(MivoMutexTypeNormal);
    return pubsub;
}

void mivo_pubsub_free(MivoPubSub* pubsub) {
    mivo_check(pubsub);
    mivo_check(pubsub->items == nullptr);
    mivo_mutex_free(pubsub->mutex);
    free(pubsub);
}

MivoPubSubSubscription* mivo_pubsub_subscribe(MivoPubSub* pubsub, MivoPubSubCallback callback, void* context) {
    mivo_check(pubsub);
    mivo_check(callback);
    auto* subscription = static_cast<MivoPubSubSubscription*>(calloc(1, sizeof(MivoPubSubSubscription)));
    subscription->callback = callback;
    subscription->callback_context = context;
    MivoChannelLock lock(pubsub->mutex, MivoWaitForever);
    // Pushed at the head: after A and then B subscribe, the list is B, A and B is called first.
    subscription->next = pubsub->items;
    pubsub->items = subscription;
    return subscription;
}

void mivo_pubsub_unsubscribe(MivoPubSub* pubsub, MivoPubSubSubscription* subscription) {
    mivo_check(pubsub);
    mivo_check(subscription);
    {
        MivoChannelLock lock(pubsub->mutex, MivoWaitForever);
        // Walks the pointers that lead to each item, so removing the first needs no special case.
        // A subscription not in this list ends at NULL and crashes below.
        MivoPubSubSubscription** link = &pubsub->items;
        while(*link && *link != subscription) link = &(*link)->next;
        mivo_check(*link);
        *link = subscription->next;
    }
    // Already unlinked under the lock, which a publish holds for its whole walk, so no publish can
    // still reach it.
    free(subscription);
}

void mivo_pubsub_publish(MivoPubSub* pubsub, const void* message) {
    mivo_check(pubsub);
    MivoChannelLock lock(pubsub->mutex, MivoWaitForever);
    for(MivoPubSubSubscription* item = pubsub->items; item; item = item->next) {
        item->callback(message, item->callback_context);
    }
}
