/* The command "input": watch the key events, or inject one. */
#include <atomic>
#include <cstdio>
#include <cstring>

#include "cli/cli_args.h"
#include "input_i.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/record.h"

namespace {

// Implements a console command that prints key events as they happen or publishes one by hand. For
// watching, a subscriber callback copies events into a short queue, and the command's own thread
// takes them out and prints them until the user stops it or the pipe breaks. Sending matches two
// words against the service's name tables and publishes straight to the event channel.
constexpr uint32_t kDumpQueueLength = 8;
constexpr MivoWait kDumpPollMs = 100;

void print_usage(void) {
    printf("Usage: input <command>\r\n");
    printf("Commands:\r\n");
    printf("\tdump - Dumps incoming input events\r\n");
    printf("\tsend <key> <type> - Inject input\r\n");
}

struct DumpQueue {
    MivoMessageQueue* queue;
    // Atomic because the publishing thread counts while the command's thread reads.
    std::atomic<uint32_t> dropped;
};

/* Runs on the input thread: a slow terminal must never hold the input service up, so an event
 * that finds the queue full is counted and dropped. */
void dump_on_event(const void* message, void* context) {
    auto* dump = static_cast<DumpQueue*>(context);
    if(mivo_message_queue_put(dump->queue, message, 0) != MivoStatusOk) dump->dropped++;
}

void dump(PipeSide* pipe) {
    auto* pubsub = static_cast<MivoPubSub*>(mivo_record_open(INPUT_EVENTS_RECORD));
    DumpQueue dump;
    dump.queue = mivo_message_queue_alloc(kDumpQueueLength, sizeof(InputEvent));
    dump.dropped = 0;
    MivoPubSubSubscription* subscription = mivo_pubsub_subscribe(pubsub, dump_on_event, &dump);
    printf("Press CTRL+C to stop\r\n");
    uint32_t reported_drops = 0;
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        InputEvent event;
        // The timeout brings the loop back to the pipe test at least every 100 ms when no keys
        // arrive, so CTRL+C is noticed.
        if(mivo_message_queue_get(dump.queue, &event, kDumpPollMs) != MivoStatusOk) continue;
        uint32_t dropped = dump.dropped.load();
        if(dropped != reported_drops) {
            // The counter only grows, so the difference is what was lost since the last notice: 3
            // reported and 5 now prints 2.
            printf("(%lu events dropped)\r\n", (unsigned long)(dropped - reported_drops));
            reported_drops = dropped;
        }
        printf("key: %s type: %s\r\n", input_get_key_name(event.key), input_get_type_name(event.type));
    }
    // Unsubscribe comes first: the callback uses the queue and this function's stack variable,
    // which must outlive it.
    mivo_pubsub_unsubscribe(pubsub, subscription);
    mivo_message_queue_free(dump.queue);
    mivo_record_close(INPUT_EVENTS_RECORD);
}

bool send(MivoString* args) {
    MivoString* key_word = mivo_string_alloc();
    MivoString* type_word = mivo_string_alloc();
    // Exactly two words are accepted; anything left over fails the command.
    bool ok = args_read_string_and_trim(args, key_word) && args_read_string_and_trim(args, type_word) &&
              mivo_string_empty(args);
    uint8_t key = 0;
    uint8_t type = 0;
    if(ok) {
        ok = false;
        for(uint8_t k = 0; k < InputKeyMAX && !ok; k++) {
            if(strcmp(mivo_string_get_cstr(key_word), input_get_key_name(InputKey(k))) == 0) {
                key = k;
                ok = true;
            }
        }
    }
    if(ok) {
        ok = false;
        for(uint8_t t = 0; t < InputTypeMAX && !ok; t++) {
            if(strcmp(mivo_string_get_cstr(type_word), input_get_type_name(InputType(t))) == 0) {
                type = t;
                ok = true;
            }
        }
    }
    mivo_string_free(key_word);
    mivo_string_free(type_word);
    if(!ok) return false;
    // Bypasses the service's timing: sending InputTypeLong delivers a lone Long without a Press,
    // and a switch key leaves the stored position unchanged. Number 0 marks no real press, as
    // those start at 1.
    InputEvent event = {InputKey(key), InputType(type), 0, 0};
    auto* pubsub = static_cast<MivoPubSub*>(mivo_record_open(INPUT_EVENTS_RECORD));
    mivo_pubsub_publish(pubsub, &event);
    mivo_record_close(INPUT_EVENTS_RECORD);
    return true;
}

} // namespace

void input_cli_command(PipeSide* pipe, MivoString* args, void* context) {
    (void)context;
    MivoString* command = mivo_string_alloc();
    bool done = false;
    if(args_read_string_and_trim(args, command)) {
        const char* word = mivo_string_get_cstr(command);
        if(strcmp(word, "dump") == 0 && mivo_string_empty(args)) {
            dump(pipe);
            done = true;
        } else if(strcmp(word, "send") == 0) {
            done = send(args);
        }
    }
    mivo_string_free(command);
    // Reached with done still false for an empty line, an unknown word, extra words after "dump"
    // or a failed send.
    if(!done) print_usage();
}
