/* MivoPubSub: a broadcast channel.
 *
 * Subscribers run synchronously on the publisher's thread, newest first, under the channel's
 * non-recursive lock: a subscriber must not publish to, subscribe to or unsubscribe from the same
 * channel. The message belongs to the publisher and is valid only during the call, so
 * subscribers copy what they need and post it to their own thread. */
#pragma once

typedef struct MivoPubSub MivoPubSub;
/* The subscriber's handle. */
typedef struct MivoPubSubSubscription MivoPubSubSubscription;

typedef void (*MivoPubSubCallback)(const void* message, void* context);

MivoPubSub* mivo_pubsub_alloc(void);
/* pre: no subscriber left. Channels of services live for ever; this is for owners that end. */
void mivo_pubsub_free(MivoPubSub* pubsub);

/* pre: callback not NULL. The new subscriber is called first on the next publish. */
MivoPubSubSubscription* mivo_pubsub_subscribe(MivoPubSub* pubsub, MivoPubSubCallback callback, void* context);
/* pre: the subscription belongs to this channel. */
void mivo_pubsub_unsubscribe(MivoPubSub* pubsub, MivoPubSubSubscription* subscription);

void mivo_pubsub_publish(MivoPubSub* pubsub, const void* message);
